#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

// One caller in a browser's place: a WebSocket to the gateway's web door,
// a binary message per keystroke, the host's bytes as they come, unchanged
// (no telnet doubling). Every byte is checked as Caller checks it; anything
// unexpected, or nothing within the deadline, throws BenchFailure.
class WebCaller {
  public:
    using Clock = std::chrono::steady_clock;

    explicit WebCaller(std::string name);

    // Opens the WebSocket at /call and reads up to the end of the line's
    // banner.
    void call(uint16_t port);
    // One keystroke to the host's echo and back, in microseconds.
    double keystroke(uint8_t key);
    void endLine();
    // The host's `send N`: seconds from the command to the last byte.
    double download(uint64_t bytes);

  private:
    template <class Start>
    bool run(Start start, Clock::time_point deadline);
    void sendAll(const std::string& bytes);
    bool receiveSome(Clock::time_point deadline);
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout);
    void expectNext(const std::string& text, std::chrono::milliseconds timeout);
    [[noreturn]] void fail(const std::string& what) const;

    std::string name;
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
    boost::beast::flat_buffer message;
    std::string pending;
};
