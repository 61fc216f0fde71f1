#include "app/Program.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/Globals.h"
#include "app/Network.h"
#include "core/CommandLine.h"
#include "core/FaultGuard.h"
#include "core/OperatingSystem.h"

// One function per start-up and shut-down step, in the order they run.
namespace {

constexpr const char* kVersion = "0.2.8a";
constexpr const char* kAdvertisedName = "VANT";
constexpr unsigned kServiceType = 0x9191;
constexpr int kDefaultTelnetPort = 23;

// What the steps hand on to each other.
struct Run {
    bool debugMode = false;
    const char* telnetAddress = nullptr;  // nullptr: every local address
    int telnetPort = kDefaultTelnetPort;
    int result = 0;
};

// Step 2. On failure nothing else has started and no log exists.
int loadConfiguration() {
    if (config.load() != 0) {
        std::fputs("FATAL: unable to open config file", stderr);
        return -1;
    }
    return 0;
}

// Steps 4 to 6.
void openLog() {
    Config::LogSettings settings = config.getLogSettings();
    vantLog.open(settings.file);  // a log that can't be opened still echoes
    vantLog.setLevel(settings.level);
    vantLog.setEcho(stdout);
    vantLog.write(4, "%s", "");
    vantLog.write(4, "^^^ VANT Startup -- VANT v%s ^^^", kVersion);
    vantLog.write(4, "%s", "");
}

// Step 7.
void readTelnetSettings(Run& run) {
    run.telnetAddress = config.getServerString("Telnet", "IP", nullptr);
    run.telnetPort = config.getServerInt("Telnet", "Port", kDefaultTelnetPort);
}

// Step 8.
void installShutdownHandler() {
    if (shutdownSignals.install(runningFlag) != 0) {
        vantLog.write(2, "Unable to start the signal thread: a stop signal ends VANT at once");
    }
}

// Step 9.
void identifySystem() {
    identifyOs();
    vantLog.write(4, "Running on %s", osText());
}

// Step 10.
bool startNetworkStep(Run& run) {
    vantLog.write(5, "Network init()");
    if (startNetwork() != 0) {
        run.result = -1;
        return false;
    }
    return true;
}

// Step 11. The full-screen console also makes Ctrl+C (SIGINT) ignored
// through shutdownSignals.setInterruptIgnored from then on.
void startConsole(const Run& run) {
    vantLog.write(5, "Console init()");
    consoleScreen.setShutdownSignals(shutdownSignals);
    consoleScreen.init(run.debugMode);
}

// Step 12. A failure is the SAP agent's to log; the run goes on without SAP.
void startSapAgent() {
    sapAgent.init();
}

// Step 13.
bool startGateway(Run& run) {
    vantLog.write(5, "Telnet Server init()");
    return gateway.init(run.telnetAddress, run.telnetPort) == 0;
}

// Step 14: advertise kAdvertisedName as kServiceType, query kServiceType.
void advertise() {
    sapAgent.addAdvertisement(kAdvertisedName, kServiceType);
    sapAgent.addQuery(kServiceType);
}

// One pass of the main loop; the Gateway tick polls the console and ends
// with the 1 ms sleep.
void tick() {
    gateway.tick();
}

// Steps 15 and 16.
void runMainLoop() {
    vantLog.write(5, "Running ...");
    while (runningFlag.get()) {
        tick();
    }
}

// Step 17.1.
void withdrawAdvertisement() {
    sapAgent.withdrawAdvertisement(kAdvertisedName, kServiceType);
}

// Step 17.2.
void stopGateway() {
    vantLog.write(5, "Telnet Server shutdown()");
    gateway.shutdown();
}

// Step 17.3.
void stopSapAgent() {
    sapAgent.shutdown();
}

// Step 17.4, also in debug mode.
void stopConsole() {
    vantLog.write(5, "Console shutdown()");
    consoleScreen.shutdown();
}

// Step 17.5.
void stopNetworkStep() {
    vantLog.write(5, "Network shutdown()");
    stopNetwork();
}

// Step 17.6.
void logShutdownBanner() {
    vantLog.write(4, "%s", "");
    vantLog.write(4, "vvv VANT Shutdown -- Normal Termination vvv");
    vantLog.write(4, "%s", "");
}

// Steps 4 to 15: false when the run must go straight to the shut-down.
bool startUp(Run& run) {
    openLog();
    readTelnetSettings(run);
    installShutdownHandler();
    identifySystem();
    if (!startNetworkStep(run)) {
        return false;
    }
    startConsole(run);
    startSapAgent();
    if (!startGateway(run)) {
        run.result = -1;
        return false;
    }
    advertise();
    return true;
}

// Step 17, in full whatever the start-up reached: every component's stop
// is harmless when its start never ran.
void shutDown() {
    withdrawAdvertisement();
    stopGateway();
    stopSapAgent();
    stopConsole();
    stopNetworkStep();
    logShutdownBanner();
}

// Steps 4 to 18 under the fault guard.
int guardedRun(Run& run) {
    if (startUp(run)) {
        runMainLoop();
    }
    shutDown();
    vantLog.close();
    return run.result;
}

// Before anything else: the signals the signal thread takes are blocked
// here so every later thread inherits that; a caller hanging up must never
// end the process; the trace and the log echo show as they happen.
void prepareProcess() {
    ShutdownSignals::block();
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace

int runProgram(int argc, char** argv) {
    prepareProcess();
    Run run;
    run.debugMode = isDebugMode(argc, argv);
    if (loadConfiguration() != 0) {
        return -1;
    }
    FaultGuard guard(vantLog);
    guard.arm();
    int result = guard.run([&run] { return guardedRun(run); });
    guard.disarm();
    shutdownSignals.stop();
    return result;
}
