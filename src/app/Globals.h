#pragma once

// The process-wide objects. They are defined in Globals.cpp, in one
// translation unit, so that they are constructed in the order below before
// main runs and destroyed in the reverse order after it returns (but not
// when the fault guard ends the process). Only the program's steps use them;
// every component is handed references to what it needs.

#include "app/ConfigReload.h"
#include "app/ControlCommands.h"
#include "config/Config.h"
#include "console/ConsoleScreen.h"
#include "console/StatusBoard.h"
#include "console/StatusHistory.h"
#include "core/ControlServer.h"
#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "core/ShutdownSignals.h"
#include "sap/SapAgent.h"
#include "telnet/Gateway.h"
#include "web/StatusServer.h"

// Written by the gateway, read by the status server: outlives both.
extern StatusHistory statusHistory;
extern StatusBoard statusBoard;
extern SapAgent sapAgent;
extern Gateway gateway;
extern Config config;
extern Log vantLog;
extern GuardedFlag runningFlag;
// Destroyed before runningFlag, which its thread clears.
extern ShutdownSignals shutdownSignals;
// Refers to shutdownSignals (Ctrl+C is ignored once it has been shown).
extern ConsoleScreen consoleScreen;
// Reads the status board and writes the log: destroyed before either.
extern StatusServer statusServer;
// Applies a reload to the gateway, the SAP agent and the log.
extern ConfigReload configReload;
// vantctl's socket and what its commands do; the server's thread is
// stopped before anything it wakes or reports to goes.
extern ControlCommands controlCommands;
extern ControlServer controlServer;
