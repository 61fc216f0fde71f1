#include "web/WebTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

template <class Start>
bool WebTestClient::run(Start start, std::chrono::milliseconds timeout) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, std::size_t = 0) {
        result = ec;
        done = true;
    });
    io.restart();
    io.run_for(timeout);
    if (!done) {
        beast::error_code ignored;
        ws.next_layer().cancel(ignored);
        io.restart();
        io.run();
    }
    return done && !result;
}

int WebTestClient::open(int port, const Headers& headers, const char* from) {
    beast::error_code ec;
    tcp::socket& socket = ws.next_layer();
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)),
                   ec);
    if (ec) {
        return 0;
    }
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) {
            request.set(name, value);
        }
    }));
    ws.binary(true);
    websocket::response_type response;
    std::string host = "127.0.0.1:" + std::to_string(port);
    run([&](auto done) { ws.async_handshake(response, host, "/call", done); },
        std::chrono::seconds(5));
    return static_cast<int>(response.result_int());
}

bool WebTestClient::send(const std::string& bytes) {
    return run([&](auto done) { ws.async_write(asio::buffer(bytes), done); },
               std::chrono::seconds(5));
}

bool WebTestClient::read(std::string& message, std::chrono::milliseconds timeout) {
    buffer.consume(buffer.size());
    bool ok = run([&](auto done) { ws.async_read(buffer, done); }, timeout);
    message = beast::buffers_to_string(buffer.data());
    return ok;
}

std::string WebTestClient::readBytes(size_t size, std::chrono::milliseconds timeout) {
    std::string all;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string message;
    while (all.size() < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read(message, left)) {
            break;
        }
        all += message;
    }
    return all;
}

void WebTestClient::close() {
    run([&](auto done) { ws.async_close(websocket::close_code::normal, done); },
        std::chrono::seconds(2));
}

void WebTestClient::drop() {
    beast::error_code ignored;
    ws.next_layer().close(ignored);
}
