#pragma once

#include <httplib.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "web/ConnectionDeadline.h"

// One accepted HTTP connection as the HTTP library reads and writes it,
// with every wait bounded by the connection's deadline. Reads are buffered:
// the library takes the request head a byte at a time.
class DeadlineStream : public httplib::Stream {
  public:
    // At most `maxBytesIn` are read from the client in all: the library
    // keeps every request header it is sent, with no cap on their number.
    DeadlineStream(int fd, ConnectionDeadline deadline, size_t maxBytesIn);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd; }

    // Milliseconds on the steady clock, the one the deadline is kept on.
    static int64_t nowMs();

  private:
    bool waitFor(short events) const;

    int fd;
    ConnectionDeadline deadline;
    size_t budget;
    // One receive's worth; a request head longer than this takes more.
    std::array<char, 4096> buffer{};
    size_t buffered = 0;
    size_t taken = 0;
};
