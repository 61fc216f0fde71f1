// vantctl against the real gateway and host emulator: who, hangup, drain,
// status and reload with a caller on a line, and a control socket that
// bad clients can't use to hurt a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "support/Eventually.h"

using namespace std::chrono_literals;

namespace {

// The drain test expects this straight after the "Connected." line, so the two are matched as one
// string.
const std::string kBusy = "ZELB is currently busy, please call back again later.\r\n";

// What one finished run of the control program left behind: its exit status and its two output
// streams, kept apart so that a test can match an error text exactly.
struct Answer {
    int exit;
    std::string out;
    std::string err;
};

// Runs the control program to its end and collects the answer. `before` is an optional launcher
// command line that ends with the program to launch. Its first word becomes the program started
// and the rest stay in front of the options: with {"/usr/bin/setpriv", "--reuid=65534", ...,
// vantctl} and {"who"}, setpriv is started with "--reuid=65534 ... vantctl --socket PATH who".
Answer vantctl(CircuitRun& run, const std::vector<std::string>& command,
               const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {"--socket", run.dir.file("vant.ctl")});
    args.insert(args.end(), command.begin(), command.end());
    std::string program = Process::binary("vantctl");
    // The first word is passed as the program, so it must leave the arguments or the launcher
    // would see its own name as an option.
    if (!before.empty()) {
        program = before[0];
        args.erase(args.begin());
    }
    Process ctl(program, args, run.dir.path(), "vantctl");
    int exit = ctl.waitExit(20s);
    return Answer{exit, ctl.stdoutText(), ctl.stderrText()};
}

// True once vant's control socket answers.
bool controlReady(CircuitRun& run) {
    // A command sent before this line is printed could find no socket to connect to, so tests wait
    // here first.
    return run.vant->waitForOutput("Control: Listening on vant.ctl", 20s);
}

TEST(ControlEndToEndTest, WhoShowsTheCallerOnALineAndHangupEndsItAsTheSysop) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(controlReady(run));
    struct stat socket {};
    // lstat does not follow a symbolic link, so the checks below are about the entry itself.
    ASSERT_EQ(::lstat(run.dir.file("vant.ctl").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    // The mask drops the file type bits; what is left must be read and write for owner and group
    // and nothing for others.
    EXPECT_EQ(socket.st_mode & 0777, 0660u);

    TcpClient caller;
    std::string notice;
    run.call(caller, &notice);
    ASSERT_EQ(notice, "Connected to ZELB line 1\r\n");
    // 11 letters and a space-separated pair of words make "hello there", and CR LF brings it to
    // the 13 bytes looked for below. Waiting for the echo makes sure they have been carried before
    // the counts are read.
    caller.send("hello there\r\n");
    caller.readUntil("there\r\n", 10s);

    Answer who = vantctl(run, {"who"});
    ASSERT_EQ(who.exit, 0) << who.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(who.out.rfind("Line Kind   Address", 0), 0u) << who.out;
    size_t row = who.out.find("\n1    telnet 127.0.0.1 ");
    ASSERT_NE(row, std::string::npos) << who.out;
    // 13 bytes typed; the host's banner and echo went the other way.
    std::string line = who.out.substr(row + 1, who.out.find('\n', row + 1) - row - 1);
    // The spaces in front keep a larger number that ends in 13, such as 113, from matching.
    EXPECT_NE(line.find("         13 "), std::string::npos) << line;

    Answer hangup = vantctl(run, {"hangup", "1"});
    EXPECT_EQ(hangup.exit, 0) << hangup.err;
    EXPECT_EQ(hangup.out, "line 1 hung up\n");
    caller.readUntilClosed(10s);
    EXPECT_TRUE(caller.closedByPeer());
    EXPECT_TRUE(run.vant->waitForOutput(", line 1, 0:00:", 10s));
    EXPECT_TRUE(run.vant->waitForOutput("bytes out, hung up by the sysop", 10s))
        << run.vant->stdoutText();
    EXPECT_TRUE(run.vant->waitForOutput("Control: hangup 1 by uid ", 1s));

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"hangup", "1"}, "vantctl: nobody is on line 1\n"},
        {{"hangup", "one"}, "vantctl: hangup: \"one\" is not a line number\n"},
        {{"restart"}, "vantctl: unknown command \"restart\"\n"},
    };
    for (const auto& [command, error] : refused) {
        Answer again = vantctl(run, command);
        EXPECT_EQ(again.exit, 1) << command[0];
        EXPECT_EQ(again.err, error);
    }
    EXPECT_TRUE(
        eventually([&] { return vantctl(run, {"who"}).out.find("\n1 ") == std::string::npos; }));
}

// Drain: new callers hear the busy notice, the call on goes on, a cancel
// takes calls again, and once the last call ends VANT shuts down normally.
TEST(ControlEndToEndTest, DrainTurnsCallersAwayAndStopsVantWhenTheLastCallEnds) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(controlReady(run));
    // This call stays up through both drains; it is what keeps the first one from ending the
    // program.
    TcpClient on;
    run.call(on);

    Answer drain = vantctl(run, {"drain"});
    EXPECT_EQ(drain.exit, 0) << drain.err;
    EXPECT_EQ(drain.out, "draining: 1 call(s) on; VANT stops when the last one has ended\n");
    TcpClient turned;
    ASSERT_TRUE(turned.connect(run.telnetPort, 10s));
    std::string heard = turned.readUntilClosed(10s);
    EXPECT_NE(heard.find("VANT v0.2.8a Connected.\r\n" + kBusy), std::string::npos) << heard;
    EXPECT_TRUE(run.vant->waitForOutput(": refused, VANT is draining", 5s));
    EXPECT_NE(vantctl(run, {"status"}).out.find("draining: yes\n"), std::string::npos);
    on.send("still here\r\n");
    EXPECT_EQ(on.readUntil("here\r\n", 10s), "still here\r\n");

    EXPECT_EQ(vantctl(run, {"drain", "--cancel"}).out, "calls are taken again\n");
    TcpClient second;
    std::string notice;
    run.call(second, &notice);
    EXPECT_EQ(notice, "Connected to ZELB line 2\r\n");
    // The second call has to end before the next drain, so that the first caller is again the last
    // one on.
    second.send("bye\r");
    second.readUntilClosed(10s);

    EXPECT_EQ(vantctl(run, {"drain"}).exit, 0);
    EXPECT_TRUE(run.vant->running());
    on.send("bye\r");
    on.readUntilClosed(10s);
    // No signal is sent in this test, so the exit can only come from the drain.
    EXPECT_EQ(run.vant->waitExit(30s), 0) << run.vant->stdoutText();
    std::string out = run.vant->stdoutText();
    EXPECT_NE(out.find("Drain: no call is left; VANT shuts down"), std::string::npos) << out;
    EXPECT_NE(out.find("vvv VANT Shutdown -- Normal Termination vvv"), std::string::npos);
    EXPECT_FALSE(run.dir.exists("vant.ctl"));
}

// status gives the page's counts; reload is SIGUSR1's, answered with what
// it did.
TEST(ControlEndToEndTest, StatusCountsAndReloadAppliesANewDenyList) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(controlReady(run));
    TcpClient on;
    run.call(on);
    // Our own advertisement is heard back a moment after the start.
    Answer status;
    // Each try overwrites `status`, so the checks after the loop look at the last answer fetched.
    EXPECT_TRUE(eventually([&] {
        status = vantctl(run, {"status"});
        return status.out.find("sap registered: yes\n") != std::string::npos;
    }));
    EXPECT_EQ(status.exit, 0) << status.err;
    for (const char* count : {"connections total: 1\n", "calls in progress: 1\n",
                              "lines in use: 1\n", "sap registered: yes\n", "draining: no\n"}) {
        EXPECT_NE(status.out.find(count), std::string::npos) << count << "\n" << status.out;
    }

    // The new list covers loopback in both address families, which is where the test's own callers
    // come from.
    run.dir.write(
        "vant.conf.xml",
        vantConfig(run.telnetPort, hubElement() + "\n  <Callers Deny=\"127.0.0.0/8 ::1\"/>"));
    Answer reload = vantctl(run, {"reload"});
    EXPECT_EQ(reload.exit, 0) << reload.err;
    EXPECT_NE(reload.out.find("Reload: Callers lists and limits applied"), std::string::npos)
        << reload.out;
    TcpClient refused;
    ASSERT_TRUE(refused.connect(run.telnetPort, 10s));
    // A denied caller is closed without a single byte, unlike one turned away by a drain, who gets
    // the banner and the busy notice.
    EXPECT_EQ(refused.readUntilClosed(10s), "");
    // The call already on comes from a denied address too, yet it goes on: the list is applied to
    // new callers.
    on.send("still here\r\n");
    EXPECT_EQ(on.readUntil("here\r\n", 10s), "still here\r\n");
}

// A raw client of the control socket; -1 when it could not connect.
int rawClient(const std::string& path) {
    // Non-blocking, so that neither a full listen queue nor a silent server can hang the test.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 100 clients at once that never send a line, one that sends junk without
// end, one that asks and never reads: the call on is still carried, and
// once they are gone vantctl is answered again.
TEST(ControlEndToEndTest, BadClientsOfTheControlSocketHurtNoCall) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(controlReady(run));
    TcpClient on;
    run.call(on);
    std::string path = run.dir.file("vant.ctl");
    std::vector<int> idle;
    // Some of these may be -1; the closing loops skip them.
    for (int i = 0; i < 100; i++) {
        idle.push_back(rawClient(path));
    }
    int junk = rawClient(path);
    // There is no newline in it, so the server never gets a complete line.
    std::string bytes(4096, '\x01');
    if (junk >= 0) {
        ::send(junk, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    int deaf = rawClient(path);
    if (deaf >= 0) {
        ::send(deaf, "who\n", 4, MSG_NOSIGNAL);
    }
    for (int i = 0; i < 5; i++) {
        on.send("still here\r\n");
        EXPECT_EQ(on.readUntil("here\r\n", 10s), "still here\r\n");
    }
    if (junk >= 0) {
        char answer[64] = {};
        // recv gives -1 while nothing has arrived, so this waits up to 100 times 50 ms, about 5 s.
        // Data or a close by the server ends it.
        for (int i = 0; i < 100 && ::recv(junk, answer, sizeof answer - 1, 0) < 0; i++) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(std::string(answer) == "ERR request too long\n" ||
                    std::string(answer) == "ERR busy\n")
            << answer;
    }
    for (int fd : idle) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The junk and deaf clients are still open here, so service must come back with only the idle
    // ones gone.
    EXPECT_TRUE(eventually([&] { return vantctl(run, {"who"}).exit == 0; }, 20s));
    for (int fd : {junk, deaf}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    on.send("bye\r");
    EXPECT_NE(on.readUntilClosed(10s).find("Goodbye from line 1"), std::string::npos);
}

// Another user, even one who can reach the socket, is turned away by who
// it is (SO_PEERCRED), not by the file's mode alone.
TEST(ControlEndToEndTest, AnotherUserIsRefusedByItsCredentials) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to ask as another user";
    }
    CircuitRun run;
    ASSERT_TRUE(controlReady(run));
    // Both modes are opened up so that the other user gets as far as connecting; otherwise the
    // file system would refuse it and the credentials would not be tested.
    ASSERT_EQ(::chmod(run.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.dir.file("vant.ctl").c_str(), 0666), 0);
    Answer nobody = vantctl(run, {"who"},
                            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             Process::binary("vantctl")});
    EXPECT_EQ(nobody.exit, 1) << nobody.err;
    EXPECT_EQ(nobody.err, "vantctl: not allowed\n");
    EXPECT_TRUE(run.vant->waitForOutput("Control: Refused uid 65534 gid 65534", 5s));
    // The same command under the test's own user still works, so the refusal was for that client
    // alone.
    EXPECT_EQ(vantctl(run, {"who"}).exit, 0);
}

}  // namespace
