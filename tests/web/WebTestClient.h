#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <map>
#include <string>
#include <utility>

// A WebSocket client for the web door's tests, on Boost.Beast: every call
// has a deadline, so a door that never answers fails the test instead of
// hanging it.
class WebTestClient {
  public:
    using Headers = std::map<std::string, std::string>;

    // The handshake with /call; the HTTP status the door answered (101 when
    // the call opened, 0 when nothing came back). `from` binds the local
    // address (any 127.x.y.z is this machine).
    int open(int port, const Headers& headers = {}, const char* from = "127.0.0.1");
    bool send(const std::string& bytes);
    // The next message, or nullopt-like false on close, error or deadline.
    bool read(std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Messages until `size` bytes came (or a read failed); all of them.
    std::string readBytes(size_t size,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The close code the door sent, once a read ended with the close.
    int closeCode() const { return static_cast<int>(ws.reason().code); }
    bool closed() const { return !ws.is_open(); }
    void close();
    // Cuts the TCP connection without a closing handshake.
    void drop();
    boost::asio::ip::tcp::socket& socket() { return ws.next_layer(); }

  private:
    template <class Start>
    bool run(Start start, std::chrono::milliseconds timeout);

    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
    boost::beast::flat_buffer buffer;
};
