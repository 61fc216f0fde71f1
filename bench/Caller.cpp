#include "Caller.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "BenchFailure.h"
#include "LineSession.h"
#include "PatternStream.h"

namespace {

using namespace std::chrono_literals;

// Generous for one round trip on a loaded machine; a keystroke that takes
// longer is a stuck line, not a slow one.
constexpr auto kReplyTimeout = 10s;
// A transfer may take this long plus one second per this many bytes; a line
// slower than that is stalled, and the run would never end.
constexpr auto kTransferBase = 30s;
constexpr uint64_t kSlowestBytesPerSecond = 8 * 1024;
// What one upload hands to the socket at a time: big enough to keep TCP
// busy, small enough to build cheaply.
constexpr size_t kUploadChunk = 16 * 1024;
constexpr size_t kReceiveChunk = 64 * 1024;

std::chrono::milliseconds transferTimeout(uint64_t bytes) {
    return kTransferBase + std::chrono::seconds(bytes / kSlowestBytesPerSecond);
}

int millisUntil(Caller::Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Caller::Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

double secondsSince(Caller::Clock::time_point start) {
    return std::chrono::duration<double>(Caller::Clock::now() - start).count();
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 120)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
        out += hex;
    }
    return out;
}

}  // namespace

Caller::Caller(std::string callerName, bool throughGateway)
    : Caller(std::move(callerName), throughGateway ? Door::Telnet : Door::Direct) {}

Caller::Caller(std::string callerName, Door through)
    : name(std::move(callerName)), door(through), telnet(through == Door::Telnet) {}

Caller::~Caller() {
    if (session != nullptr) {
        // Frees the channel too, and closes the descriptor.
        ssh_disconnect(session);
        ssh_free(session);
    } else if (fd >= 0) {
        ::close(fd);
    }
}

// As `ssh -p PORT guest@127.0.0.1` calls: the "none" login, a pty, a shell.
void Caller::connectSsh(uint16_t port) {
    session = ssh_new();
    unsigned int sshPort = port;
    int never = 0;
    if (session == nullptr || ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &sshPort) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, "guest") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &never) != SSH_OK ||
        ssh_connect(session) != SSH_OK) {
        fail("cannot connect over SSH to port " + std::to_string(port));
    }
    // The gateway's key is new for every run; nothing to check it against.
    if (ssh_userauth_none(session, nullptr) != SSH_AUTH_SUCCESS) {
        fail("the none login was refused");
    }
    channel = ssh_channel_new(session);
    if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_pty(channel) != SSH_OK ||
        ssh_channel_request_shell(channel) != SSH_OK) {
        fail("no shell: " + std::string(ssh_get_error(session)));
    }
    fd = ssh_get_fd(session);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Caller::sendOverSsh(const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        int n = ssh_channel_write(channel, bytes.data() + done,
                                  static_cast<uint32_t>(bytes.size() - done));
        if (n < 0 || Clock::now() > deadline) {
            fail("connection lost while sending over SSH");
        }
        done += static_cast<size_t>(n);
    }
}

void Caller::fail(const std::string& what) const {
    throw BenchFailure(name + ": " + what);
}

void Caller::call(uint16_t port) {
    if (door == Door::Ssh) {
        connectSsh(port);
        std::string head = readUntil("echoed.\r\n", kReplyTimeout);
        size_t at = head.find("Connected to ZELB line ");
        if (at == std::string::npos) {
            fail("no host line: " + printable(head));
        }
        lineNumber = std::atoi(head.c_str() + at + 23);
        return;
    }
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // A keystroke must leave at once, as a telnet client sends it.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        fail("cannot connect to port " + std::to_string(port));
    }
    std::string head = readUntil("echoed.\r\n", kReplyTimeout);
    if (telnet) {
        size_t at = head.find("Connected to ZELB line ");
        if (at == std::string::npos) {
            fail("no host line: " + printable(head));
        }
        lineNumber = std::atoi(head.c_str() + at + 23);
    }
}

void Caller::sendAll(const std::string& bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + transferTimeout(bytes.size());
    if (channel != nullptr) {
        sendOverSsh(bytes, deadline);
        moved += bytes.size();
        return;
    }
    while (done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, millisUntil(deadline)) <= 0) {
            fail("cannot send (" + std::to_string(bytes.size() - done) + " bytes left)");
        }
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            fail("connection lost while sending");
        }
        done += static_cast<size_t>(n);
    }
    moved += bytes.size();
}

bool Caller::receiveSome(Clock::time_point deadline) {
    if (channel != nullptr) {
        // libssh's read also ends, with nothing, on packets that carry no
        // data (a window adjustment): read again until the deadline.
        char buffer[kReceiveChunk];
        int n = 0;
        while (n == 0 && Clock::now() < deadline) {
            n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, millisUntil(deadline));
            if (n == SSH_ERROR || n == SSH_EOF || (n == 0 && ssh_channel_is_eof(channel))) {
                fail("connection closed by the peer; last bytes: " + printable(pending));
            }
        }
        pending.append(buffer, static_cast<size_t>(n));
        moved += static_cast<uint64_t>(n);
        return n > 0;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millisUntil(deadline)) <= 0) {
        return false;
    }
    char buffer[kReceiveChunk];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        fail("connection closed by the peer; last bytes: " + printable(pending));
    }
    pending.append(buffer, static_cast<size_t>(n));
    moved += static_cast<uint64_t>(n);
    return true;
}

std::string Caller::readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    size_t at;
    while ((at = pending.find(marker)) == std::string::npos) {
        if (!receiveSome(deadline)) {
            fail("no \"" + printable(marker) + "\" in time; got: " + printable(pending));
        }
    }
    std::string head = pending.substr(0, at + marker.size());
    pending.erase(0, at + marker.size());
    return head;
}

// The next bytes must be exactly `text`: anything else is a changed stream.
void Caller::expectNext(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (pending.size() < text.size() && pending == text.substr(0, pending.size())) {
        if (!receiveSome(deadline)) {
            break;
        }
    }
    if (pending.compare(0, text.size(), text) != 0) {
        fail("expected \"" + printable(text) + "\", got \"" + printable(pending) + "\"");
    }
    pending.erase(0, text.size());
}

double Caller::keystroke(uint8_t key) {
    std::string byte(1, static_cast<char>(key));
    auto start = Clock::now();
    sendAll(byte);
    expectNext(byte, kReplyTimeout);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The host echoes every line end as CR LF.
void Caller::endLine() {
    sendAll("\r");
    expectNext("\r\n", kReplyTimeout);
}

double Caller::download(uint64_t bytes) {
    std::string command = "send " + std::to_string(bytes);
    auto start = Clock::now();
    auto deadline = start + transferTimeout(bytes);
    // A bare CR ends the command: the LF of a CR LF would be echoed only
    // after the whole burst.
    sendAll(command + "\r");
    expectNext(command + "\r\n[" + command + "]\r\n", kReplyTimeout);
    PatternStream check(bytes, telnet);
    for (;;) {
        size_t used = check.feed(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
        pending.erase(0, used);
        if (check.failed()) {
            fail("download " + check.failure());
        }
        if (check.complete()) {
            break;
        }
        if (!receiveSome(deadline)) {
            fail("download stalled after " + std::to_string(check.bytesSeen()) + " bytes");
        }
    }
    expectNext("\r\n[done]\r\n", kReplyTimeout);
    return secondsSince(start);
}

void Caller::downloadUnread(uint64_t bytes) {
    int small = 4096;
    // A small window, so that the gateway's queue for this caller is full
    // within moments instead of after the kernel's megabytes.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendAll("send " + std::to_string(bytes) + "\r");
}

double Caller::upload(uint64_t bytes) {
    std::string count = std::to_string(bytes);
    auto start = Clock::now();
    // CR LF here: after a bare CR the host would take a leading NUL of the
    // data for the end of the command line.
    sendAll("sink " + count + "\r\n");
    expectNext("sink " + count + "\r\n[sink " + count + "]\r\n", kReplyTimeout);
    uint32_t crc = 0;
    for (uint64_t from = 0; from < bytes; from += kUploadChunk) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kUploadChunk, bytes - from));
        std::string raw = patternChunk(from, n, false);
        crc = LineSession::crc32(crc, reinterpret_cast<const uint8_t*>(raw.data()), n);
        sendAll(telnet ? patternChunk(from, n, true) : raw);
    }
    char expected[80];
    std::snprintf(expected, sizeof expected, "\r\n[sink %s bytes crc32 %08X]\r\n", count.c_str(),
                  static_cast<unsigned>(crc));
    expectNext(expected, transferTimeout(bytes));
    return secondsSince(start);
}
