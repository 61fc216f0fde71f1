#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A real binary started for a test. Its standard output and standard error
// go to files (readable while it runs), its standard input is /dev/null, it
// runs in a session of its own with no controlling terminal, and it starts
// with every signal unblocked and at its default disposition, so
// a test runner's own signal set-up never leaks into it. The destructor
// kills and reaps a process that is still running.
class Process {
  public:
    // What waitExit returns when the process did not end in time (it is then
    // killed, and the test is marked failed with its output).
    static constexpr int kTimedOut = -1000;

    // Starts `path` with `args` in the directory `workDir`. Output goes to
    // <outputDir>/<stem>.stdout and .stderr; outputDir defaults to workDir
    // and stem to the binary's file name. `env` entries ("NAME=value") are
    // added to the inherited environment.
    Process(const std::string& path, const std::vector<std::string>& args,
            const std::string& workDir, const std::string& stem = "",
            const std::vector<std::string>& env = {}, const std::string& outputDir = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // $VANT_BIN_DIR/<name>: where the build puts the project's binaries.
    static std::string binary(const std::string& name);

    bool started() const { return child > 0; }
    pid_t pid() const { return child; }
    bool running();
    void signal(int sig);

    // The exit code (0..255), 128 + n when signal n ended the process, or
    // kTimedOut. Later calls return the same value.
    int waitExit(std::chrono::milliseconds timeout);

    std::string stdoutText() const;
    std::string stderrText() const;
    const std::string& stdoutPath() const { return outPath; }
    const std::string& stderrPath() const { return errPath; }

    // Polls standard output (or standard error) until it holds `text`;
    // false after the timeout, or as soon as the process has ended without
    // having written it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout);

  private:
    bool waitForIn(const std::string& path, const std::string& text,
                   std::chrono::milliseconds timeout);
    bool reap(int options);

    std::string name;
    std::string outPath;
    std::string errPath;
    pid_t child = -1;
    bool ended = false;
    int status = kTimedOut;
};
