#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"
#include "support/Eventually.h"
#include "support/ExpectScript.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string kScript = std::string(VANT_SOURCE_DIR) + "/tests/e2e/ssh_client.py";

std::string sshElement(uint16_t port, const std::string& hostKey = "ssh_host_ed25519_key") {
    return "<Server Type=\"SSH\" IP=\"127.0.0.1\" Port=\"" + std::to_string(port) +
           "\" HostKey=\"" + hostKey + "\"/>";
}

// Why an SSH test can't run here, or empty.
std::string missingClients() {
    if (!std::ifstream("/usr/bin/python3")) {
        return "python3 is not installed";
    }
    Process probe("/usr/bin/python3", {"-c", "import paramiko"}, "/tmp");
    if (probe.waitExit(20s) != 0) {
        return "paramiko is not installed (Debian: python3-paramiko)";
    }
    if (!std::ifstream("/usr/bin/ssh")) {
        return "OpenSSH's client is not installed (Debian: openssh-client)";
    }
    return "";
}

// The whole system with an SSH door beside the telnet one.
class SshRun : public CircuitRun {
  public:
    explicit SshRun(const std::vector<std::string>& hostOptions = {},
                    const std::string& moreElements = "", uint16_t port = freeTcpPort())
        : CircuitRun(hostOptions, 0, sshElement(port) + moreElements), sshPort(port) {}

    // One of ssh_client.py's callers; its exit status, with what it said
    // on failure in `said`.
    int client(const std::vector<std::string>& args, std::string* said = nullptr,
               std::chrono::seconds limit = 90s) {
        std::vector<std::string> all{kScript};
        all.insert(all.end(), args.begin(), args.end());
        Process python("/usr/bin/python3", all, dir.path(), "ssh-client-" + args.front());
        int status = python.waitExit(limit);
        if (said) {
            *said = python.stdoutText() + python.stderrText();
        }
        return status;
    }
    int client(const std::string& command, std::string* said = nullptr) {
        return client({command, std::to_string(sshPort)}, said);
    }

    uint16_t sshPort;
};

#define SKIP_WITHOUT_CLIENTS()                  \
    do {                                        \
        std::string missing = missingClients(); \
        if (!missing.empty())                   \
            GTEST_SKIP() << missing;            \
    } while (0)

// Two whole calls, by two clients: the greeting, a line, `send 20000` byte for
// byte with its 0xFF bytes single, and a sink of 0xFF-rich bytes whose CRC
// matches; then the host hangs up and the channel gets EOF and close.
TEST(SshEndToEndTest, WholeCallsWithPythonAndOpenSshClients) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    std::string said;
    EXPECT_EQ(run.client("call", &said), 0) << said;
    EXPECT_EQ(run.client("openssh", &said), 0) << said;
    std::string log = run.dir.read("vant.log");
    EXPECT_NE(log.find("[1] Call from 127.0.0.1 by ssh on line 1\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\\[2\\] Call ended: 127\\.0\\.0\\.1 by ssh, line 1, 0:00:\\d\\d, \\d+ "
                        "bytes in, 2\\d{4} bytes out, host hung up\n")))
        << log;
    // A telnet caller beside them is counted in the same sequence.
    TcpClient telnet;
    std::string connected;
    EXPECT_NE(run.call(telnet, &connected).find("echoed."), std::string::npos);
    expectByeHangsUp(telnet);
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(run.dir.read("vant.log"),
                                 std::regex("\\[3\\] Call from 127\\.0\\.0\\.1( \\([^)]*\\))? by "
                                            "telnet on line 1\n"));
    })) << run.dir.read("vant.log");
}

// Any user and any answer get in by every method, and neither the name nor
// what was typed is kept in the log or the trace.
TEST(SshEndToEndTest, EveryLoginIsLetInAndNothingTypedIsKept) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    const std::string user = "sysop-name-7Q2";
    const std::string secret = "typed-secret-9XK";
    std::string said;
    EXPECT_EQ(run.client({"logins", std::to_string(run.sshPort), user, secret}, &said), 0) << said;
    EXPECT_TRUE(eventually(
        [&] { return run.dir.read("vant.log").find("[3] Call ended") != std::string::npos; }));
    for (const std::string& kept :
         {run.dir.read("vant.log"), run.vant->stdoutText(), run.vant->stderrText()}) {
        EXPECT_EQ(kept.find(user), std::string::npos);
        EXPECT_EQ(kept.find(secret), std::string::npos);
    }
}

// A shell without a pty gets its call too. Closing the channel alone is a
// hang-up, as dropping the connection is:
// the host is told, the call is recorded as the caller's end, and the door
// drops the connection.
TEST(SshEndToEndTest, ClosingTheChannelHangsUp) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    std::string said;
    EXPECT_EQ(run.client("hangup", &said), 0) << said;
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(
            run.dir.read("vant.log"),
            std::regex("\\[1\\] Call ended: 127\\.0\\.0\\.1 by ssh, line 1, .* caller hung up\n"));
    })) << run.dir.read("vant.log");
    EXPECT_TRUE(run.host->waitForOutput("ZELB: Line 1 disconnected", 10s))
        << run.host->stdoutText();
}

// OpenSSH's client in a terminal, as a person calls: the banner, a
// command, the host's goodbye, and a clean end of the ssh command.
TEST(SshEndToEndTest, OpenSshInATerminalCallsTheBoard) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    run.dir.write("call.exp",
                  ExpectScript::spawning("ssh -tt -p " + std::to_string(run.sshPort) +
                                         " -o StrictHostKeyChecking=no"
                                         " -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                                         " guest@127.0.0.1")
                      .waitFor("VANT v0.2.8a Connected.\\r\\n")
                      .waitFor("Connected to ZELB line 1")
                      .waitFor("echoed.")
                      .send("send 300\\r")
                      .waitFor("\\[done\\]")
                      .send("bye\\r")
                      .waitFor("Goodbye from line 1")
                      .waitFor("Connection to 127.0.0.1 closed.")
                      .text());
    Process expect("/usr/bin/expect", {run.dir.file("call.exp")}, run.dir.path());
    EXPECT_EQ(expect.waitExit(40s), 0) << expect.stdoutText();
}

// exec, sftp, X11 and agent forwarding, a second session channel, port
// forwarding both ways and a second shell are refused; window changes are
// taken; the shell still gets its call. Every algorithm offered is one of
// OpenSSH's defaults.
TEST(SshEndToEndTest, EverythingButOneShellIsRefused) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    std::string said;
    EXPECT_EQ(run.client("refusals", &said), 0) << said;
    EXPECT_EQ(run.client("algorithms", &said), 0) << said;
}

// Made once, 0600, logged with the fingerprint ssh-keygen gives; kept and
// logged again unchanged after a restart.
TEST(SshEndToEndTest, TheHostKeyIsMadeOnceAndKeptAcrossARestart) {
    SKIP_WITHOUT_CLIENTS();
    TempDir dir;
    uint16_t telnetPort = freeTcpPort();
    uint16_t sshPort = freeTcpPort();
    dir.write("vant.conf.xml", vantConfig(telnetPort, hubElement(0) + sshElement(sshPort)));
    const std::regex logged(
        "SSH: Host key ssh_host_ed25519_key( made)?: 256 (SHA256:[A-Za-z0-9+/]+) "
        "\\(ED25519\\)\n");
    std::vector<std::string> fingerprints;
    for (int run = 0; run < 2; ++run) {
        Process vant(Process::binary("vant"), {"-d"}, dir.path());
        ASSERT_TRUE(vant.waitForOutput("Host key", 20s)) << vant.stdoutText();
        TcpClient probe;
        ASSERT_TRUE(probe.connect(sshPort, 10s));
        EXPECT_EQ(probe.readUntil("\r\n", 10s).rfind("SSH-2.0-", 0), 0u);
        vant.signal(SIGTERM);
        EXPECT_EQ(vant.waitExit(20s), 0);
        std::smatch m;
        std::string out = vant.stdoutText();
        ASSERT_TRUE(std::regex_search(out, m, logged)) << out;
        EXPECT_EQ(m[1].matched, run == 0) << out;
        fingerprints.push_back(m[2]);
    }
    EXPECT_EQ(fingerprints[0], fingerprints[1]);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ssh_host_ed25519_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Process keygen("/usr/bin/ssh-keygen", {"-l", "-f", dir.file("ssh_host_ed25519_key")},
                   dir.path());
    EXPECT_EQ(keygen.waitExit(20s), 0);
    EXPECT_NE(keygen.stdoutText().find("256 " + fingerprints[0] + " "), std::string::npos)
        << keygen.stdoutText();
}

// A key VANT can't make (here a link planted where it would go) keeps the
// SSH listener off, says why, writes nothing through the link, and telnet
// callers are still served.
TEST(SshEndToEndTest, AHostKeyThatCantBeMadeLeavesTelnetRunning) {
    TempDir dir;
    uint16_t telnetPort = freeTcpPort();
    uint16_t sshPort = freeTcpPort();
    ASSERT_EQ(::symlink(dir.file("planted").c_str(), dir.file("ssh_host_ed25519_key").c_str()), 0);
    dir.write("vant.conf.xml", vantConfig(telnetPort, hubElement(0) + sshElement(sshPort)));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    EXPECT_TRUE(vant.waitForOutput("; the SSH listener stays off", 20s)) << vant.stdoutText();
    EXPECT_NE(vant.stdoutText().find("ERROR: SSH: Unable to make the host key "), std::string::npos)
        << vant.stdoutText();
    TcpClient telnet;
    ASSERT_TRUE(telnet.connect(telnetPort, 10s));
    EXPECT_NE(telnet.readUntil("Connected.\r\n", 10s), "");
    TcpClient ssh;
    EXPECT_FALSE(ssh.connect(sshPort, 1s));
    EXPECT_FALSE(dir.exists("planted"));
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0);
}

struct NoticeCase {
    const char* name;
    std::vector<std::string> hostOptions;
    std::string callers;
    bool hostRuns;
    // What the SSH caller reads before its channel closes.
    std::string expected;
    const char* logged;
};

// Down (no host), busy (the host's one line taken by a telnet caller) and
// denied (the Callers lists) reach an SSH caller as they reach a telnet one:
// the same notices; a denied one is closed without a word.
TEST(SshEndToEndTest, DownBusyAndDeniedOverSsh) {
    SKIP_WITHOUT_CLIENTS();
    const NoticeCase cases[] = {
        {"down", {}, "", false, kGreeting + kDown, "[1] Call from 127.0.0.1 by ssh: ZELB down"},
        {"busy",
         {"--lines", "1"},
         "",
         true,
         kGreeting + "ZELB is currently busy, please call back again later.\r\n",
         "[2] Call from 127.0.0.1 by ssh: ZELB busy"},
        {"denied",
         {},
         "<Callers Deny=\"127.0.0.0/8\"/>",
         true,
         "",
         "SSH: Refused caller 127.0.0.1: not allowed by the Callers lists"},
    };
    for (const NoticeCase& c : cases) {
        SshRun run(c.hostOptions, c.callers);
        if (!c.hostRuns) {
            run.host->signal(SIGTERM);
            run.host->waitExit(20s);
        } else {
            ASSERT_TRUE(run.hostKnown()) << c.name;
        }
        TcpClient holder;
        if (std::string(c.name) == "busy") {
            std::string connected;
            ASSERT_NE(run.call(holder, &connected).find("echoed."), std::string::npos);
        }
        std::string said;
        EXPECT_EQ(run.client("notice", &said), 0) << c.name << ": " << said;
        EXPECT_EQ(said, c.expected) << c.name;
        EXPECT_TRUE(eventually([&] {
            return run.dir.read("vant.log").find(c.logged) != std::string::npos;
        })) << c.name
            << "\n"
            << run.dir.read("vant.log");
    }
}

// A telnet and an SSH caller on the host's lines at once: the status JSON
// says how each came, and vant_sessions counts them by kind.
TEST(SshEndToEndTest, TheWebStatusSaysHowEachCallerCame) {
    SKIP_WITHOUT_CLIENTS();
    uint16_t statusPort = freeTcpPort();
    SshRun run({}, "\n  <Status Port=\"" + std::to_string(statusPort) + "\"/>");
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    TcpClient telnet;
    std::string connected;
    run.call(telnet, &connected);
    ASSERT_EQ(connected, "Connected to ZELB line 1\r\n");
    Process held("/usr/bin/python3", {kScript, "hold", std::to_string(run.sshPort)}, run.dir.path(),
                 "ssh-client-hold");
    ASSERT_TRUE(held.waitForOutput("held\n", 30s)) << held.stderrText();
    std::string json;
    EXPECT_TRUE(eventually([&] {
        json = httpGet(statusPort, "/status.json");
        return json.find("\"kind\":\"ssh\"") != std::string::npos;
    })) << json;
    EXPECT_TRUE(std::regex_search(json, std::regex("\"line\":1,[^}]*\"kind\":\"telnet\"")) ||
                std::regex_search(json, std::regex("\"kind\":\"telnet\"[^}]*\"line\":1")))
        << json;
    std::string metrics = httpGet(statusPort, "/metrics");
    EXPECT_NE(metrics.find("vant_sessions{kind=\"telnet\"} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("vant_sessions{kind=\"ssh\"} 1\n"), std::string::npos) << metrics;
    held.signal(SIGTERM);
    held.waitExit(10s);
    EXPECT_TRUE(eventually([&] {
        return httpGet(statusPort, "/metrics").find("vant_sessions{kind=\"ssh\"} 0\n") !=
               std::string::npos;
    }));
}

// A raw client of the SSH port from `source`, connected and left as it is.
int rawClient(uint16_t port, const char* source = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

// Garbage, a client that stops halfway through the key exchange, 1,000
// connections that never log in and a flood of channel requests: an SSH
// caller from another address and a telnet caller are still served, the
// door holds no more than its bound of threads, and the descriptors come
// back once the clients go.
TEST(SshEndToEndTest, BadClientsLeaveOtherCallersServed) {
    SKIP_WITHOUT_CLIENTS();
    SshRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    pid_t pid = run.vant->pid();
    int baseline = ProcessStats::openDescriptors(pid);

    int garbage = rawClient(run.sshPort);
    const char junk[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03GET / HTTP/1.1\r\n\r\n";
    ::send(garbage, junk, sizeof junk, MSG_NOSIGNAL);
    // A client's banner and the start of a KEXINIT packet, then nothing.
    int halfway = rawClient(run.sshPort);
    const char half[] = "SSH-2.0-OpenSSH_9.2\r\n\x00\x00\x05\xdc\x0a\x14";
    ::send(halfway, half, sizeof half - 1, MSG_NOSIGNAL);
    std::vector<int> silent;
    for (int i = 0; i < 1000; ++i) {
        silent.push_back(rawClient(run.sshPort));
    }
    Process flood("/usr/bin/python3",
                  {kScript, "flood", std::to_string(run.sshPort), "3000", "127.0.0.3"},
                  run.dir.path(), "ssh-client-flood");

    std::string said;
    EXPECT_EQ(run.client({"call", std::to_string(run.sshPort), "127.0.0.2"}, &said), 0) << said;
    TcpClient telnet;
    EXPECT_NE(run.call(telnet).find("echoed."), std::string::npos);
    expectByeHangsUp(telnet);
    EXPECT_EQ(flood.waitExit(90s), 0) << flood.stderrText();
    // One address holds at most its share of the door's places and their
    // threads; the rest were closed at once.
    EXPECT_LT(ProcessStats::threadCount(pid), 40) << "threads";
    EXPECT_NE(run.vant->stdoutText().find(" from that address are logging in already"),
              std::string::npos);

    for (int fd : silent) {
        ::close(fd);
    }
    ::close(garbage);
    ::close(halfway);
    EXPECT_TRUE(eventually([&] { return ProcessStats::openDescriptors(pid) <= baseline + 4; }, 20s))
        << ProcessStats::openDescriptors(pid) << " descriptors, " << baseline << " before";
}

}  // namespace
