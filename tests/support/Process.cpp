#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Short enough that a test sees output promptly, long enough not to spin.
constexpr auto kPollStep = std::chrono::milliseconds(5);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

// Runs in the forked child, so only async-signal-safe calls.
[[noreturn]] void execChild(pid_t parent, const char* dir, const char* out, const char* err,
                            char** argv, char** envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A session of its own, without a controlling terminal: a program that
    // looks for one (/dev/tty) must not take over the terminal of whoever
    // runs the tests.
    setsid();
    // A test killed by its runner's time-out runs no destructors: without
    // this, its vant and hosts would run on for good. (The signal comes when
    // the thread that started the process ends; tests start them on their
    // own thread.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        ::signal(sig, SIG_DFL);
    }
    int in = open("/dev/null", O_RDONLY);
    int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(dir) != 0) {
        _exit(127);
    }
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Nothing else of the test's: a caller's socket kept open in a host
    // started later would keep the caller's hang-up from ever reaching vant.
    close_range(3, ~0U, 0);
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::string& workDir, const std::string& stem,
                 const std::vector<std::string>& env, const std::string& outputDir) {
    name = stem.empty() ? path.substr(path.find_last_of('/') + 1) : stem;
    std::string dir = outputDir.empty() ? workDir : outputDir;
    outPath = dir + "/" + name + ".stdout";
    errPath = dir + "/" + name + ".stderr";
    std::vector<std::string> argTexts{path};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts;
    for (char** e = environ; *e; ++e) {
        envTexts.emplace_back(*e);
    }
    envTexts.insert(envTexts.end(), env.begin(), env.end());
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);
    pid_t self = getpid();
    child = fork();
    if (child == 0) {
        execChild(self, workDir.c_str(), outPath.c_str(), errPath.c_str(), argv.data(),
                  envp.data());
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed for " << path;
    }
}

Process::~Process() {
    if (started() && !ended) {
        ::kill(child, SIGKILL);
        reap(0);
    }
}

std::string Process::binary(const std::string& file) {
    const char* dir = std::getenv("VANT_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + file;
}

bool Process::reap(int options) {
    if (ended) {
        return true;
    }
    int raw = 0;
    if (waitpid(child, &raw, options) != child) {
        return false;
    }
    ended = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool Process::running() {
    return started() && !reap(WNOHANG);
}

void Process::signal(int sig) {
    if (started() && !ended) {
        ::kill(child, sig);
    }
}

int Process::waitExit(std::chrono::milliseconds timeout) {
    if (!started()) {
        return kTimedOut;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            reap(0);
            status = kTimedOut;
            ADD_FAILURE() << name << " did not exit within " << timeout.count()
                          << " ms and was killed\n--- stdout:\n"
                          << stdoutText() << "\n--- stderr:\n"
                          << stderrText();
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return status;
}

std::string Process::stdoutText() const {
    return readFile(outPath);
}

std::string Process::stderrText() const {
    return readFile(errPath);
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForIn(outPath, text, timeout);
}

bool Process::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForIn(errPath, text, timeout);
}

bool Process::waitForIn(const std::string& path, const std::string& text,
                        std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the read, so output written just before the end counts.
        bool gone = !running();
        if (readFile(path).find(text) != std::string::npos) {
            return true;
        }
        if (gone || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}
