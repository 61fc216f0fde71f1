#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// One binary under measurement: started in its own directory and session,
// standard input from /dev/null, standard output and error into files in
// that directory, so that a failed run leaves its traces behind. The
// destructor stops a process that is still running. With `piped`, standard
// output goes into a pipe instead, whose reading end outputPipe() hands
// over; whoever takes it must keep reading it, or the process blocks.
class ChildProcess {
  public:
    ChildProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::string& workDir, const std::string& stem, bool piped = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    bool running();
    // SIGTERM, then SIGKILL once `grace` has passed; the exit status
    // (128 + n after signal n, -1 when it had to be killed).
    int stop(std::chrono::milliseconds grace);

    std::string output() const;
    // Polls standard output until it holds `text`; false on timeout or
    // once the process has ended without writing it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& outputPath() const { return outPath; }
    int outputPipe() const { return pipeEnd; }

  private:
    bool reap(int options);

    std::string outPath;
    std::string errPath;
    int pipeEnd = -1;
    pid_t child = -1;
    bool ended = false;
    int status = -1;
};
