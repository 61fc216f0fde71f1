/*
 * Starts a binary by fork and exec, follows its output and collects its exit status. What can be
 * prepared is built before the fork, and the child then only redirects its streams and executes.
 * All waiting goes through reap(), which records the end of the process once; running(), stop()
 * and the destructor rely on that record.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "BenchFailure.h"

namespace {

// Often enough to notice a start promptly, seldom enough to cost nothing.
constexpr auto kPollStep = std::chrono::milliseconds(5);

// Runs in the forked child, so only async-signal-safe calls.
[[noreturn]] void execChild(const char* dir, const char* out, int outPipe, const char* err,
                            char** argv) {
    // The signal mask survives fork and exec; cleared here so that a signal blocked in the parent,
    // such as SIGTERM, still reaches the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    int in = open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so relative paths still count from the parent's
    // directory. The binary's own path is resolved after it, from the new directory.
    int o = outPipe >= 0 ? outPipe : open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(dir) != 0) {
        _exit(127);
    }
    // The copies made by dup2 lose the close-on-exec flag, so a pipe end survives execv as
    // standard output.
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv);
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workDir, const std::string& stem, bool piped)
    : outPath(workDir + "/" + stem + ".stdout"), errPath(workDir + "/" + stem + ".stderr") {
    int ends[2] = {-1, -1};
    if (piped && pipe2(ends, O_CLOEXEC) != 0) {
        throw BenchFailure("cannot make a pipe for " + path);
    }
    // argv points into these strings, so they must stay unchanged until the fork. Building them in
    // the child would allocate memory, which is not async-signal-safe.
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    child = fork();
    if (child == 0) {
        execChild(workDir.c_str(), outPath.c_str(), ends[1], errPath.c_str(), argv.data());
    }
    // The parent must drop its writing end, or the reader would never see end of file.
    if (piped) {
        ::close(ends[1]);
        pipeEnd = ends[0];
    }
    if (child < 0) {
        throw BenchFailure("cannot start " + path);
    }
}

ChildProcess::~ChildProcess() {
    if (child > 0 && !ended) {
        ::kill(child, SIGKILL);
        reap(0);
    }
    if (pipeEnd >= 0) {
        ::close(pipeEnd);
    }
}

// With 0 it blocks, with WNOHANG it only looks. Once reaped, the pid may be reused by the system,
// so ended guards against waiting for it or signalling it again.
bool ChildProcess::reap(int options) {
    if (ended) {
        return true;
    }
    int raw = 0;
    if (waitpid(child, &raw, options) != child) {
        return false;
    }
    ended = true;
    // Exit code 3 stays 3; death by SIGKILL, signal 9, becomes 137.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool ChildProcess::running() {
    return child > 0 && !reap(WNOHANG);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return status;
    }
    ::kill(child, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            reap(0);
            return status = -1;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return status;
}

std::string ChildProcess::output() const {
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked up before the output is read: text written just before the process ended is then
        // still found in the last pass.
        bool gone = !running();
        if (output().find(text) != std::string::npos) {
            return true;
        }
        if (gone || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}
