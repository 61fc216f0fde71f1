#include "app/Program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/ConfigReload.h"
#include "app/Globals.h"
#include "app/Network.h"
#include "app/ServiceNotifier.h"
#include "core/CommandLine.h"
#include "core/DescriptorLimit.h"
#include "core/FaultGuard.h"
#include "core/JournalStream.h"
#include "core/OperatingSystem.h"
#include "core/Trace.h"
#include "core/Version.h"
#include "telnet/CallerPolicy.h"

// One function per start-up and shut-down step, in the order they run.
namespace {

constexpr const char* kVersion = kVantVersion;
constexpr const char* kAdvertisedName = "VANT";
constexpr unsigned kServiceType = 0x9191;
constexpr int kDefaultTelnetPort = 23;
// In the working directory, beside vant.log.
constexpr const char* kControlSocket = "vant.ctl";

// What the steps hand on to each other.
struct Run {
    bool debugMode = false;
    // Read at start-up and again at each reload; relative to the working
    // directory, which --config leaves where it is.
    const char* configFile = Config::kFileName;
    const char* telnetAddress = nullptr;  // nullptr: every local address
    int telnetPort = kDefaultTelnetPort;
    int result = 0;
};

// The configuration comes first: on failure nothing else has started and
// no log exists, so the reason goes to standard error alone.
int loadConfiguration(const Run& run) {
    if (config.load(run.configFile) != 0) {
        std::fputs("FATAL: unable to open config file", stderr);
        return -1;
    }
    return 0;
}

// The log opens before anything that might want to report, with the
// start-up banner as its first lines.
void openLog() {
    Config::LogSettings settings = config.getLogSettings();
    vantLog.open(settings.file);  // a log that can't be opened still echoes
    vantLog.setLevel(settings.level);
    vantLog.setEcho(stdout);
    // Under systemd the journal stamps each line and wants its priority.
    vantLog.setEchoToJournal(JournalStream::connects(fileno(stdout)));
    vantLog.write(4, "%s", "");
    vantLog.write(4, "^^^ VANT Startup -- VANT v%s ^^^", kVersion);
    vantLog.write(4, "%s", "");
}

// Before anything traces (the IPX network's first notice): a service sends
// the trace to a file or nowhere, so that its journal gets the log alone.
void openTrace() {
    Config::TraceSettings settings = config.getTraceSettings();
    if (settings.off) {
        Trace::process().off();
    } else if (settings.file != nullptr && !Trace::process().toFile(settings.file)) {
        vantLog.write(2, "Unable to open the trace file %s: %s; the trace goes to standard output",
                      settings.file, std::strerror(errno));
    }
}

// Read now, used once the network and the console are up.
void readTelnetSettings(Run& run) {
    run.telnetAddress = config.getServerString("Telnet", "IP", nullptr);
    run.telnetPort = config.getServerInt("Telnet", "Port", kDefaultTelnetPort);
}

// The <Callers> element: who may call and how many calls one address, and
// one network, may hold. Off without it. A list that does not parse ends the run rather
// than leaving the gateway open to the callers it was to keep out.
bool configureCallers(Run& run) {
    CallerPolicy policy;
    std::string error;
    if (!ConfigReload::callersFrom(config, policy, error)) {
        vantLog.write(2, "%s", error.c_str());
        run.result = -1;
        return false;
    }
    gateway.setCallerPolicy(policy);
    return true;
}

// From here on a stop signal ends the run in order instead of at once (and
// wakes the main loop, which may be waiting for work), and SIGUSR1 reopens
// the log for log rotation.
void installShutdownHandler() {
    shutdownSignals.setLogToReopen(&vantLog);
    shutdownSignals.setWakeup(&gateway.wakeup());
    if (shutdownSignals.install(runningFlag) != 0) {
        vantLog.write(2, "Unable to start the signal thread: a stop signal ends VANT at once");
    }
}

// Before any worker starts: the SAP endpoint reads its headers by it.
void identifySystem() {
    identifyOs();
    vantLog.write(4, "Running on %s", osText());
}

// Without the IPX network there is nothing to carry calls over: the run
// goes straight to the shut-down with a failure.
bool startNetworkStep(Run& run) {
    vantLog.write(5, "Network init()");
    if (startNetwork() != 0) {
        run.result = -1;
        return false;
    }
    return true;
}

// The full-screen console also makes Ctrl+C (SIGINT) ignored
// through shutdownSignals.setInterruptIgnored from then on.
void startConsole(const Run& run) {
    vantLog.write(5, "Console init()");
    consoleScreen.setShutdownSignals(shutdownSignals);
    consoleScreen.init(run.debugMode);
}

// The host's name is never dropped from a full server table; a <Host>
// element pins its address. A malformed pin ends the run: a sysop who asked
// for certainty must not get a gateway that trusts any node instead.
bool watchHost(Run& run) {
    std::optional<IpxAddress> pin;
    std::string error;
    if (!ConfigReload::hostPinFrom(config, pin, error)) {
        vantLog.write(2, "%s", error.c_str());
        run.result = -1;
        return false;
    }
    sapAgent.watchServer(Gateway::kHostName, pin ? &*pin : nullptr);
    return true;
}

// A failure is the SAP agent's to log; the run goes on without SAP, and
// callers are then told the host is down.
void startSapAgent() {
    sapAgent.init();
}

// The listener last, so that no caller is taken before the host can be
// looked up.
// Every door reads its own <Server> element; the telnet one's was read
// first, as ever.
bool startGateway(Run& run) {
    vantLog.write(5, "Telnet Server init()");
    gateway.setLog(&vantLog);
    if (!gateway.configureDoors(config)) {
        return false;
    }
    // For the end-to-end tests only, and left out of the samples and the
    // manual: how long a silent host is waited for, in milliseconds, so a
    // test of a frozen host need not wait a minute.
    int silence = config.getInt("Circuits", "HostSilenceMs", 0);
    if (silence > 0) {
        gateway.setHostSilence(std::chrono::milliseconds(silence));
    }
    gateway.setHistory(&statusHistory);
    return gateway.init(run.telnetAddress, run.telnetPort) == 0;
}

// Once the gateway runs, so that every command has something to act on. A
// socket that can't be made is logged; VANT runs without one.
void startControl() {
    controlServer.start(config.getString("Control", "Socket", kControlSocket));
}

// Only once callers can be taken: announce ourselves and ask who else
// serves our type.
void advertise() {
    sapAgent.addAdvertisement(kAdvertisedName, kServiceType);
    sapAgent.addQuery(kServiceType);
}

// One pass of the main loop; the Gateway tick polls the console and ends
// with the wait for more work.
void tick() {
    gateway.tick();
}

// Between two ticks, so that the Gateway's state is never changed under a
// pass; the signal thread only flagged it and woke the loop.
void reloadIfAsked() {
    if (shutdownSignals.takeReload()) {
        configReload.run();
    }
}

// vantctl's requests, also between two ticks.
void serveControl() {
    controlServer.answerRequests([](const std::string& line, const ControlServer::Peer& peer) {
        return controlCommands.answer(line, peer);
    });
}

// A drain ends the run as a stop signal does, once no call is left.
void endDrainWhenQuiet() {
    if (gateway.isDraining() && gateway.callsInProgress() == 0 && runningFlag.get()) {
        vantLog.write(4, "Drain: no call is left; VANT shuts down");
        runningFlag.set(false);
    }
}

// Until a stop signal, F3 or the end of a drain clears the running flag.
void runMainLoop() {
    vantLog.write(5, "Running ...");
    while (runningFlag.get()) {
        tick();
        reloadIfAsked();
        serveControl();
        endDrainWhenQuiet();
    }
}

// Queued first, so that the SAP agent's shut-down can wait for the
// Server Down to leave.
void withdrawAdvertisement() {
    sapAgent.withdrawAdvertisement(kAdvertisedName, kServiceType);
}

// Saves vant.dat and lets the callers' last bytes go.
void stopGateway() {
    vantLog.write(5, "Telnet Server shutdown()");
    gateway.shutdown();
}

// Waits (bounded) for the Server Down, then stops the SAP thread.
void stopSapAgent() {
    sapAgent.shutdown();
}

// Also in debug mode, which still set the window title.
void stopConsole() {
    vantLog.write(5, "Console shutdown()");
    consoleScreen.shutdown();
}

// Last of the components: everything above still sends while it stops.
void stopNetworkStep() {
    vantLog.write(5, "Network shutdown()");
    stopNetwork();
}

// The log's closing banner.
void logShutdownBanner() {
    vantLog.write(4, "%s", "");
    vantLog.write(4, "vvv VANT Shutdown -- Normal Termination vvv");
    vantLog.write(4, "%s", "");
}

// Everything after the configuration: false when the run must go straight
// to the shut-down.
bool startUp(Run& run) {
    openLog();
    openTrace();
    readTelnetSettings(run);
    installShutdownHandler();
    identifySystem();
    if (!startNetworkStep(run)) {
        return false;
    }
    if (!watchHost(run) || !configureCallers(run)) {
        return false;
    }
    startConsole(run);
    // Optional and read-only: a listener that can't be set up is logged and
    // the run goes on without it.
    statusServer.setHistory(&statusHistory);
    statusServer.setTunnelSource(tunnelStatus);
    statusServer.start(config);
    startSapAgent();
    if (!startGateway(run)) {
        run.result = -1;
        return false;
    }
    advertise();
    configReload.start(run.configFile, config);
    startControl();
    ServiceNotifier::ready();
    return true;
}

// In full whatever the start-up reached: every component's stop
// is harmless when its start never ran.
void shutDown() {
    ServiceNotifier::stopping();
    controlServer.stop();
    withdrawAdvertisement();
    stopGateway();
    stopSapAgent();
    statusServer.stop();
    stopConsole();
    stopNetworkStep();
    logShutdownBanner();
}

// The whole run after the configuration, under the fault guard.
int guardedRun(Run& run) {
    if (startUp(run)) {
        runMainLoop();
    }
    shutDown();
    vantLog.close();
    Trace::process().close();
    return run.result;
}

// Before anything else: the signals the signal thread takes are blocked
// here so every later thread inherits that; a caller hanging up must never
// end the process; the trace and the log echo show as they happen; a burst
// of callers must not run out of descriptors at the soft limit.
void prepareProcess() {
    ShutdownSignals::block();
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DescriptorLimit::raiseToHardLimit();
}

constexpr const char* kHelp =
    "Usage: vant [-d...] [--config FILE]\n"
    "       vant --help | --version\n"
    "\n"
    "The telnet gateway to the ZELB host on an IPX network. It reads vant.conf.xml\n"
    "from the current directory and writes vant.log and vant.dat there.\n"
    "\n"
    "  -d...          debug mode: no status screen; the log and the trace on\n"
    "                 standard output (any first argument that begins with -d)\n"
    "  --config FILE  read the configuration from FILE instead; every other file\n"
    "                 stays in the current directory\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "SIGTERM, SIGHUP, SIGQUIT and SIGINT stop it in order; SIGUSR1 reopens the log\n"
    "file and reads the configuration again. vantctl(1) controls a running VANT.\n"
    "See vant(8).\n";

// Asked for by the first argument alone, before the configuration is read,
// so that they answer in any directory and start nothing.
bool answerRequest(int argc, char** argv) {
    switch (commandRequest(argc, argv)) {
        case CommandRequest::Help:
            std::fputs(kHelp, stdout);
            return true;
        case CommandRequest::Version:
            std::printf("vant %s\n", kVersion);
            return true;
        case CommandRequest::Run:
            break;
    }
    return false;
}

}  // namespace

int runProgram(int argc, char** argv) {
    if (answerRequest(argc, argv)) {
        return 0;
    }
    prepareProcess();
    Run run;
    run.debugMode = isDebugMode(argc, argv);
    bool noFile = false;
    if (const char* path = configPath(argc, argv, noFile)) {
        run.configFile = path;
    }
    if (noFile) {
        std::fputs("FATAL: --config needs the name of a configuration file\n", stderr);
        return -1;
    }
    if (loadConfiguration(run) != 0) {
        return -1;
    }
    FaultGuard guard(vantLog);
    guard.arm();
    int result = guard.run([&run] { return guardedRun(run); });
    guard.disarm();
    shutdownSignals.stop();
    return result;
}
