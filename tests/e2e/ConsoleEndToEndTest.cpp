// The status screen of the real vant binary in a real terminal: each test
// runs it in a tmux server of its own on a private socket, reads the screen
// with capture-pane and types with send-keys.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kStartTime = 20s;
// The shut-down lets the SAP agent's last announcement leave (up to ~10 s).
constexpr auto kStopTime = 30s;
const std::string kHeader =
    "  #  Address                  SeqI SeqO   #  Address                  SeqI SeqO";
const std::string kBanner = "VANT is shutting down ...";

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string configuration() {
    return vantConfig(freeTcpPort());
}

std::vector<std::string> rowsOf(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);) {
        rows.push_back(row);
    }
    return rows;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One tmux server on a private socket (in the test's directory, so it goes
// with it) with one 80x25 (or other) window in
// which `command` runs under sh, followed by a line with its exit status
// and the terminal's line-discipline settings.
class Tmux {
  public:
    // Each server on a socket of its own: a test that starts one after
    // another in the same directory must not reach the one it just killed,
    // which may not have gone yet (the new session then never started).
    Tmux(const TempDir& dir, const std::string& command, int width = 80, int height = 25)
        : dir(dir), socket(dir.file("tmux" + std::to_string(++started) + ".socket")) {
        dir.write("tmux.conf",
                  "set -g default-terminal tmux-256color\nset -g history-limit 5000\n");
        // The shell outlives a Ctrl+C meant for the program; a trap with a
        // handler (unlike an ignored signal) is not inherited by it. The
        // exit status and the terminal's modes after it come in one write,
        // so that a test that sees "EXIT=" sees the modes too.
        std::string script = "trap : INT; cd " + shellQuote(dir.path()) + " && " + command +
                             "; status=$?; modes=$(stty -a | tr ' ;' '\\n\\n' | "
                             "grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '); "
                             "printf 'EXIT=%s\\n%s\\n' \"$status\" \"$modes\"; exec sleep 600";
        run("-f " + shellQuote(dir.file("tmux.conf")) + " new-session -d -x " +
            std::to_string(width) + " -y " + std::to_string(height) +
            " -e LANG=C.UTF-8 -e LC_ALL= " + shellQuote("sh -c " + shellQuote(script)));
    }
    ~Tmux() { run("kill-server"); }

    static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    std::string run(const std::string& args) const {
        std::string command = "env -u TMUX tmux -S " + shellQuote(socket) + " " + args + " 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return out;
        }
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            out.append(chunk, n);
        }
        pclose(pipe);
        return out;
    }
    std::string screen() const { return run("capture-pane -p"); }
    std::string coloured() const { return run("capture-pane -p -e"); }
    // The whole of the normal screen, scrolled-off lines included.
    std::string everything() const { return run("capture-pane -p -S -"); }
    std::string format(const std::string& f) const {
        std::string out = run("display -p " + shellQuote(f));
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
    void keys(const std::string& names) const { run("send-keys " + names); }

    // Polls the screen until `done` holds; false at the deadline.
    bool waitFor(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(screen())) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout) const {
        return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; },
                       timeout);
    }
    // The clock's time on row 20, read off the screen.
    std::string clock() const {
        std::vector<std::string> rows = rowsOf(screen());
        return rows.size() > 20 ? rows[20] : "";
    }
    // Waits for the display to redraw with a new second, twice.
    bool waitForRedraws() const {
        for (int i = 0; i < 2; ++i) {
            std::string before = clock();
            if (!waitFor([&](const std::string&) { return clock() != before; }, 5s)) {
                return false;
            }
        }
        return true;
    }
    // The pid of the program the pane's shell is running.
    pid_t programPid() const {
        std::string shell = format("#{pane_pid}");
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        pid_t pid = 0;
        children >> pid;
        return pid;
    }

  private:
    const TempDir& dir;
    std::string socket;
    static inline int started = 0;
};

class ConsoleEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Tmux::available()) {
            GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
        }
        dir.write("vant.conf.xml", configuration());
    }
    std::string vant() const { return shellQuote(Process::binary("vant")); }

    TempDir dir;
};

TEST_F(ConsoleEndToEndTest, FrameTitleKeysAndCleanExit) {
    Tmux tmux(dir, vant());
    ASSERT_TRUE(tmux.waitForText(" VANT 0.2M-32", kStartTime)) << tmux.screen();
    ASSERT_TRUE(tmux.waitForText("Calls lost to downtime:     0", kStartTime)) << tmux.screen();

    std::vector<std::string> rows = rowsOf(tmux.screen());
    ASSERT_EQ(rows.size(), 25u) << tmux.screen();
    EXPECT_TRUE(startsWith(rows[0], " VANT 0.2M-32")) << rows[0];
    EXPECT_EQ(rows[1],
              "█▀▀▀▀▀▀▀▀▀▀▀ System Loading ▀▀▀▀▀▀▀▀▀▀▀██▀▀▀▀▀▀▀▀▀▀▀ System Thruput "
              "▀▀▀▀▀▀▀▀▀▀▀█");
    EXPECT_EQ(rows[6], kHeader);
    EXPECT_EQ(rows[7],
              "█ 1▐ Idle                    ▌    ▌    ▐▌ 2▐ Idle                    ▌    ▌    █");
    EXPECT_EQ(rows[14],
              "█15▐ Idle                    ▌    ▌    ▐▌16▐ Idle                    ▌    ▌    █");
    EXPECT_TRUE(startsWith(rows[17], "█ Total # of connections:     0 █")) << rows[17];
    EXPECT_EQ(rows[23],
              " Overview │↑↑↑↑↑↑↑↑↑↑↑↑↑↑↑↑│↑↑↑↑↑↑↑↑↑↑↑↑↑↑↑↑│················│················│");
    EXPECT_TRUE(startsWith(rows[24], " F3=Exit │")) << rows[24];
    // The title strip: bright white on red, then black on cyan.
    EXPECT_NE(tmux.coloured().find("41m VANT 0.2M-32 "), std::string::npos);
    EXPECT_EQ(tmux.format("#{pane_title}"), "VANT v0.2.8a");
    EXPECT_EQ(tmux.format("#{alternate_on}"), "1");

    // Ctrl+C, Ctrl+S, Ctrl+Z and the modified F3 keys leave it running and
    // redrawing.
    tmux.keys("C-c C-s C-z S-F3 C-F3 M-F3");
    EXPECT_TRUE(tmux.waitForRedraws()) << tmux.screen();
    EXPECT_EQ(tmux.screen().find(kBanner), std::string::npos);
    EXPECT_EQ(tmux.screen().find("EXIT="), std::string::npos);

    tmux.keys("F3");
    EXPECT_TRUE(tmux.waitForText(kBanner, kStopTime)) << tmux.screen();
    ASSERT_TRUE(tmux.waitForText("EXIT=", kStopTime)) << tmux.screen();
    std::string after = tmux.everything();
    EXPECT_NE(after.find("EXIT=0\nicanon echo"), std::string::npos) << after;
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    // What was traced while the screen was up follows what came before it,
    // in order, and nothing of the frame is left on the terminal.
    size_t init = after.find("Console init()");
    size_t running = after.find("Running ...");
    size_t console = after.find("Console shutdown()");
    size_t network = after.find("Network shutdown()");
    EXPECT_NE(init, std::string::npos) << after;
    EXPECT_NE(running, std::string::npos) << after;
    EXPECT_TRUE(init < running && running < console && console < network) << after;
    EXPECT_EQ(after.find(kHeader), std::string::npos) << after;
}

TEST_F(ConsoleEndToEndTest, SmallTerminalShowsANoticeUntilResized) {
    Tmux tmux(dir, vant(), 70, 20);
    ASSERT_TRUE(tmux.waitForText("VANT needs an 80x25 terminal", kStartTime)) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("F3=Exit"), std::string::npos);
    tmux.run("resize-window -x 80 -y 25");
    ASSERT_TRUE(tmux.waitForText(kHeader, kStartTime)) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("VANT needs"), std::string::npos);
    tmux.keys("F3");
    ASSERT_TRUE(tmux.waitForText("EXIT=", kStopTime)) << tmux.screen();
    EXPECT_NE(tmux.screen().find("EXIT=0\nicanon echo"), std::string::npos) << tmux.screen();
}

TEST_F(ConsoleEndToEndTest, RedirectedOutputIsLeftAloneAndTheScreenUsesTheTerminal) {
    Tmux tmux(dir, vant() + " > out.txt");
    ASSERT_TRUE(tmux.waitForText(kHeader, kStartTime)) << tmux.screen();
    auto deadline = std::chrono::steady_clock::now() + kStartTime;
    while (dir.read("out.txt").find("Running ...") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(dir.read("out.txt").find("Running ..."), std::string::npos)
        << "the trace goes to the file while the screen is shown";
    tmux.keys("F3");
    ASSERT_TRUE(tmux.waitForText("EXIT=", kStopTime)) << tmux.screen();
    EXPECT_NE(tmux.screen().find("EXIT=0"), std::string::npos) << tmux.screen();
    EXPECT_NE(dir.read("out.txt").find("Network shutdown()"), std::string::npos);
}

TEST_F(ConsoleEndToEndTest, DebugModeLeavesTheTerminalAloneButSetsTheTitle) {
    Tmux tmux(dir, vant() + " -d");
    ASSERT_TRUE(tmux.waitForText("Running ...", kStartTime)) << tmux.screen();
    EXPECT_EQ(tmux.format("#{pane_title}"), "VANT v0.2.8a");
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.screen().find("F3=Exit"), std::string::npos);
    tmux.keys("F3");  // no effect in debug mode
    tmux.keys("C-c");
    ASSERT_TRUE(tmux.waitForText("EXIT=", kStopTime)) << tmux.screen();
    EXPECT_NE(tmux.everything().find("SIGHANDLER: Caught Shutdown signal"), std::string::npos);
    EXPECT_NE(tmux.screen().find("EXIT=0"), std::string::npos) << tmux.screen();
}

// The program's newest thread, one of its own workers (a sanitizer's
// helper thread, where there is one, is started before them).
pid_t workerOf(pid_t pid) {
    pid_t newest = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (tid != pid && tid > newest) {
            newest = tid;
        }
    }
    return newest;
}

// Every way out gives the terminal back: a shutdown signal through the
// ordinary shut-down, a fault on the main thread through the guard's exit,
// which skips it, and a fault on another thread through the system's end of
// the process.
TEST_F(ConsoleEndToEndTest, SignalsAndFaultsGiveTheTerminalBack) {
    struct Case {
        int sig;
        const char* exit;
        bool onWorker;
    };
    for (Case c : {Case{SIGTERM, "EXIT=0\n", false}, Case{SIGHUP, "EXIT=0\n", false},
                   Case{SIGQUIT, "EXIT=0\n", false}, Case{SIGSEGV, "EXIT=255\n", false},
                   Case{SIGSEGV, "EXIT=139\n", true}}) {
        if (c.sig == SIGSEGV && kThreadSanitizerBuild) {
            continue;  // see support/Sanitizers.h
        }
        Tmux tmux(dir, vant());
        ASSERT_TRUE(tmux.waitForText(kHeader, kStartTime)) << tmux.screen();
        pid_t pid = tmux.programPid();
        ASSERT_GT(pid, 0);
        if (c.onWorker) {
            pid_t worker = workerOf(pid);
            ASSERT_GT(worker, 0);
            ASSERT_EQ(::syscall(SYS_tgkill, pid, worker, c.sig), 0);
        } else {
            ASSERT_EQ(::kill(pid, c.sig), 0);
        }
        ASSERT_TRUE(tmux.waitForText("EXIT=", kStopTime)) << tmux.screen();
        EXPECT_NE(tmux.screen().find(std::string(c.exit) + "icanon echo"), std::string::npos)
            << "signal " << c.sig << ":\n"
            << tmux.screen();
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0") << c.sig;
        if (c.sig != SIGSEGV) {
            EXPECT_NE(tmux.everything().find("Running ..."), std::string::npos)
                << "the captured trace is shown after a signal too";
        }
    }
}

// Without any terminal (a new session, as under a service manager) the
// program runs on without the screen and still stops on request.
TEST_F(ConsoleEndToEndTest, WithoutATerminalTheProgramRunsOn) {
    // Process starts it in a session of its own, without a terminal.
    Process vant(Process::binary("vant"), {}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("Running ...", kStartTime)) << vant.stderrText();
    EXPECT_NE(vant.stderrText().find("no terminal"), std::string::npos) << vant.stderrText();
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(kStopTime), 0);
    EXPECT_NE(vant.stdoutText().find("Network shutdown()"), std::string::npos);
}

}  // namespace
