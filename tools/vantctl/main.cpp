// vantctl: one command to a running VANT over its control socket, the
// answer on standard output. Exit 0 for OK, 1 when VANT refused the
// command, 2 when VANT could not be asked.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Version.h"

namespace {

constexpr const char* kUsage =
    "usage: vantctl [--socket PATH] COMMAND\n"
    "       vantctl --help | --version\n"
    "\n"
    "Commands:\n"
    "  who             the calls on: line, caller kind, address, name, since, bytes\n"
    "  hangup LINE     hang up the caller on that host line\n"
    "  drain           take no new calls; VANT stops when the last call has ended\n"
    "  drain --cancel  take calls again\n"
    "  reload          reopen the log and read the configuration again\n"
    "  status          the counts of the status page\n"
    "\n"
    "The socket is " VANT_CONTROL_SOCKET
    " unless --socket names another.\n"
    "See vantctl(1).\n";

// A reply is whole within this time or VANT is taken as stuck: every
// command is answered within a pass of its main loop.
constexpr int kAnswerMillis = 30000;

int fail(const std::string& what, const char* path) {
    std::fprintf(stderr, "vantctl: %s %s: %s\n", what.c_str(), path, std::strerror(errno));
    return 2;
}

// The whole answer, read until VANT closes the connection.
bool readAnswer(int fd, std::string& answer) {
    char buffer[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, kAnswerMillis);
        if (ready <= 0) {
            errno = ready == 0 ? ETIMEDOUT : errno;
            return false;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A refusal is sent and the connection closed before VANT reads the
        // request, which the system then reports as a reset after the answer.
        if (n == 0 || (n < 0 && errno == ECONNRESET && !answer.empty())) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
        answer.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
}

int ask(const char* path, const std::string& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return fail("cannot reach VANT at", path);
    }
    std::strcpy(address.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot reach VANT at", path);
    }
    std::string line = request + "\n";
    std::string answer;
    // A refusal may come, and the connection close, before the request is
    // sent: the answer is read even when the send fails.
    bool sent =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    int sendError = errno;
    if (!readAnswer(fd, answer) || answer.empty()) {
        errno = sent ? errno : sendError;
        ::close(fd);
        return fail("no answer from VANT at", path);
    }
    ::close(fd);
    size_t end = answer.find('\n');
    std::string status = answer.substr(0, end);
    std::string body = end == std::string::npos ? "" : answer.substr(end + 1);
    if (status == "OK") {
        std::fputs(body.c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "vantctl: %s\n",
                 status.rfind("ERR ", 0) == 0 ? status.c_str() + 4 : "unexpected answer");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = VANT_CONTROL_SOCKET;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (at < argc && std::strcmp(argv[at], "--version") == 0) {
        std::printf("vantctl %s\n", kVantVersion);
        return 0;
    }
    if (at + 1 < argc && std::strcmp(argv[at], "--socket") == 0) {
        path = argv[at + 1];
        at += 2;
    }
    if (at >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string request = argv[at];
    for (int i = at + 1; i < argc; ++i) {
        request += std::string(" ") + argv[i];
    }
    return ask(path, request);
}
