#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <libssh/libssh.h>

// One caller on a real TCP connection, speaking to a host line either
// through the gateway (telnet: offers, greeting, 0xFF doubled; or SSH, by
// libssh's client: greeting, bytes as they are) or directly to the
// harness's own line server. Every byte that comes back is checked;
// anything unexpected, or nothing within the deadline, throws BenchFailure.
class Caller {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Door { Direct, Telnet, Ssh };

    Caller(std::string name, bool throughGateway);
    Caller(std::string name, Door door);
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Connects and reads up to the end of the line's banner.
    void call(uint16_t port);
    // One keystroke to the host's echo and back, in microseconds.
    double keystroke(uint8_t key);
    // Ends the typed line, so that the next command starts on a line of
    // its own (typed keys never form a command).
    void endLine();
    // The host's `send N`: seconds from the command to the last byte.
    double download(uint64_t bytes);
    // The host's `sink N`: seconds from the command to the host's CRC.
    double upload(uint64_t bytes);
    // Asks for `send N` and reads nothing more: a caller whose TCP window
    // fills and stays full.
    void downloadUnread(uint64_t bytes);
    // The line's number as the gateway announced it (0 when direct).
    int line() const { return lineNumber; }
    // Bytes that went through the connection, both ways, counting escapes.
    uint64_t bytesMoved() const { return moved; }

  private:
    void connectSsh(uint16_t port);
    void sendAll(const std::string& bytes);
    void sendOverSsh(const std::string& bytes, Clock::time_point deadline);
    bool receiveSome(Clock::time_point deadline);
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout);
    void expectNext(const std::string& text, std::chrono::milliseconds timeout);
    [[noreturn]] void fail(const std::string& what) const;

    std::string name;
    Door door;
    bool telnet;
    int fd = -1;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    int lineNumber = 0;
    uint64_t moved = 0;
    std::string pending;
};
