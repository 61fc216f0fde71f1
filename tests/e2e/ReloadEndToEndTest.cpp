// SIGUSR1 reads vant.conf.xml again while callers are on: the Callers
// lists, the Host pin, the trace and the log level change at once; a call
// already on stays; a file that does not read changes nothing; what needs a
// restart is logged as needing one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"

using namespace std::chrono_literals;

namespace {

// The configuration CircuitRun wrote, with `more` after the Ipx element.
std::string configWith(const CircuitRun& run, const std::string& more, int logLevel = 5) {
    return vantConfig(run.telnetPort, hubElement() + "\n  " + more, logLevel);
}

// Sends SIGUSR1 and waits for one more `logged` than there was.
bool signalReload(CircuitRun& run, const std::string& logged) {
    int before = CircuitRun::count(run.vant->stdoutText(), logged);
    run.vant->signal(SIGUSR1);
    for (int i = 0; i < 200; i++) {
        if (CircuitRun::count(run.vant->stdoutText(), logged) > before) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Rewrites the file first.
bool reload(CircuitRun& run, const std::string& content, const std::string& logged) {
    run.dir.write("vant.conf.xml", content);
    return signalReload(run, logged);
}

// Admitted: greeted. Denied: closed without a byte.
bool admitted(uint16_t port) {
    TcpClient caller;
    if (!caller.connect(port, 10s)) {
        return false;
    }
    return caller.readUntil("Connected.\r\n", 10s).find("VANT v") != std::string::npos;
}

TEST(ReloadEndToEndTest, ANewDenyListRefusesNewCallersAndKeepsTheOneOnALine) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient on;
    std::string notice;
    run.call(on, &notice);
    ASSERT_EQ(notice, "Connected to ZELB line 1\r\n");

    ASSERT_TRUE(reload(run, configWith(run, "<Callers Deny=\"127.0.0.0/8 ::1\"/>"),
                       "Reload: Callers lists and limits applied"))
        << run.vant->stdoutText();
    TcpClient refused;
    ASSERT_TRUE(refused.connect(run.telnetPort, 10s));
    EXPECT_EQ(refused.readUntilClosed(10s), "");
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_TRUE(run.vant->waitForOutput(
        "Telnet: Refused caller 127.0.0.1: not allowed by the Callers lists", 5s));

    // Still bridged both ways, and on its line.
    on.send("still here\r\n");
    EXPECT_EQ(on.readUntil("here\r\n", 10s), "still here\r\n");
    EXPECT_FALSE(on.closedByPeer());

    // And lifted again.
    ASSERT_TRUE(reload(run, configWith(run, ""), "Reload: Callers lists and limits applied"));
    EXPECT_TRUE(admitted(run.telnetPort));
}

// Each file would deny every caller if it were taken; none is, since each
// also fails in one way, and a reload takes all of a file or none of it.
TEST(ReloadEndToEndTest, AFileThatDoesNotReadOrParseChangesNothing) {
    struct Case {
        const char* name;
        std::string content;  // empty: the file is removed
        const char* logged;
    };
    const std::string deny = "<Callers Deny=\"127.0.0.0/8 ::1\"/>";
    const std::vector<Case> cases{
        {"no file", "", "Reload: xml: error opening xml file: vant.conf.xml; nothing changed"},
        {"not XML", "<Vant>" + deny + "<Log", "Reload: xml: Parse error at line 1: "},
        {"bad range", "<Vant><Callers Deny=\"127.0.0.0/8 10.0.0.0/33\"/></Vant>",
         "Reload: Telnet: Callers Deny range \"10.0.0.0/33\" is not an IPv4 or IPv6 range; "
         "nothing changed"},
        {"bad pin", "<Vant>" + deny + "<Host Node=\"7F00000\"/></Vant>",
         "Reload: SAP: Host Node \"7F00000\" is not the 12 hex digits"},
    };
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content.empty()) {
            std::remove(run.dir.file("vant.conf.xml").c_str());
            EXPECT_TRUE(signalReload(run, c.logged)) << run.vant->stdoutText();
        } else {
            EXPECT_TRUE(reload(run, c.content, c.logged)) << run.vant->stdoutText();
        }
        EXPECT_TRUE(admitted(run.telnetPort));
    }
    EXPECT_EQ(CircuitRun::count(run.vant->stdoutText(), "Reload: Callers"), 0);
}

// The trace moves to a file and the log level drops at once; a new telnet
// port or status listener is only noted, and the old port still answers.
TEST(ReloadEndToEndTest, TraceAndLogLevelChangeNowAndListenersWaitForARestart) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    std::string next = vantConfig(static_cast<uint16_t>(run.telnetPort + 1),
                                  hubElement() + "\n  <Trace File=\"trace.out\"/>" +
                                      "\n  <Status IP=\"127.0.0.1\" Port=\"0\"/>",
                                  3);
    ASSERT_TRUE(reload(run, next, "Reload: the status listener (Status) changed; a restart"))
        << run.vant->stdoutText();
    std::string out = run.vant->stdoutText();
    EXPECT_NE(out.find("Reload: the trace now goes to trace.out"), std::string::npos) << out;
    EXPECT_NE(out.find("Reload: log level 3"), std::string::npos) << out;
    EXPECT_NE(out.find("Reload: the telnet listener (Server) changed; a restart applies it"),
              std::string::npos)
        << out;

    TcpClient caller;
    run.call(caller);
    caller.send("traced\r\n");
    caller.readUntil("traced\r\n", 10s);
    caller.close();
    // Its trace lines went to the file; its record, at level 4, is now
    // below the log's level.
    for (int i = 0; i < 200 && run.dir.read("trace.out").find("CIRX-RECV") == std::string::npos;
         i++) {
        std::this_thread::sleep_for(50ms);
    }
    std::string traced = run.dir.read("trace.out");
    EXPECT_NE(traced.find("[1] Connection: 127.0.0.1"), std::string::npos) << traced;
    EXPECT_NE(traced.find("CIRX-RECV"), std::string::npos) << traced;
    out = run.vant->stdoutText();
    EXPECT_EQ(out.find("[1] Connection:"), std::string::npos) << out;
    EXPECT_EQ(out.find("[1] Call from"), std::string::npos) << out;
}

}  // namespace
