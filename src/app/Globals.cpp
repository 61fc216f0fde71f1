#include "app/Globals.h"

#include "app/BoardReport.h"

// Construction order matters: the SAP agent and the gateway belong between
// the status board and the configuration, in that order; objects that refer
// to runningFlag (the console screen, the shutdown signals) come after it.
StatusHistory statusHistory;
StatusBoard statusBoard;
// Holds a reference to the log, which it first writes in init(); what it
// hears goes to the status board.
SapAgent sapAgent(vantLog, boardReport(statusBoard));
// Polls the console screen, constructed later, only once the main loop runs.
Gateway gateway(statusBoard, sapAgent, consoleScreen);
Config config;
Log vantLog;
GuardedFlag runningFlag(false);
ShutdownSignals shutdownSignals;
ConsoleScreen consoleScreen(statusBoard, runningFlag);
StatusServer statusServer(statusBoard, vantLog);
ConfigReload configReload(vantLog, gateway, sapAgent);
ControlCommands controlCommands(gateway, statusBoard, configReload, vantLog);
ControlServer controlServer(vantLog, gateway.wakeup());
