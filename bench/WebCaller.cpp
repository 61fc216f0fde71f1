/*
 * Drives an asynchronous WebSocket as if it were blocking: each operation is started, then the
 * io_context runs on the calling thread until it completes or its deadline passes. Received
 * messages are joined into one byte buffer, because message borders need not match the texts
 * looked for. The reading methods take what they expect off its front and leave the rest for the
 * next one, so calls must follow the order of the conversation.
 */
#include "WebCaller.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "BenchFailure.h"
#include "PatternStream.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

// As for Caller: a reply later than this is a stuck line, and a transfer
// slower than 8 KiB/s after 30 s a stalled one.
constexpr auto kReplyTimeout = 10s;

// 1 MiB gets 30 + 1048576 / 8192 = 158 s.
std::chrono::milliseconds transferTimeout(uint64_t bytes) {
    return 30s + std::chrono::seconds(bytes / (8 * 1024));
}

}  // namespace

WebCaller::WebCaller(std::string callerName) : name(std::move(callerName)) {}

void WebCaller::fail(const std::string& what) const {
    throw BenchFailure(name + ": " + what);
}

// True when the operation succeeded, false when the deadline came first; an error from the
// operation itself throws.
template <class Start>
bool WebCaller::run(Start start, Clock::time_point deadline) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, std::size_t = 0) {
        result = ec;
        done = true;
    });
    // An io_context that ran out of work stays stopped, and would return at once without this.
    io.restart();
    io.run_until(deadline);
    if (!done) {
        beast::error_code ignored;
        // The handler refers to locals of this call, so the cancelled operation must be run to its
        // end before returning.
        ws.next_layer().cancel(ignored);
        io.restart();
        io.run();
        return false;
    }
    if (result) {
        fail(result.message());
    }
    return true;
}

void WebCaller::call(uint16_t port) {
    beast::error_code ec;
    tcp::endpoint gateway(asio::ip::make_address("127.0.0.1"), port);
    ws.next_layer().connect(gateway, ec);
    if (ec) {
        fail("cannot connect to port " + std::to_string(port));
    }
    // A keystroke must leave at once, as a browser sends it.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.binary(true);
    std::string host = "127.0.0.1:" + std::to_string(port);
    if (!run([&](auto done) { ws.async_handshake(host, "/call", done); },
             Clock::now() + kReplyTimeout)) {
        fail("no WebSocket handshake");
    }
    // What follows the marker stays buffered for the next read.
    std::string head = readUntil("echoed.\r\n", kReplyTimeout);
    if (head.find("Connected to ZELB line ") == std::string::npos) {
        fail("no host line");
    }
}

void WebCaller::sendAll(const std::string& bytes) {
    if (!run([&](auto done) { ws.async_write(asio::buffer(bytes), done); },
             Clock::now() + kReplyTimeout)) {
        fail("cannot send");
    }
}

bool WebCaller::receiveSome(Clock::time_point deadline) {
    // async_read appends to the buffer, so the message already copied out has to go first.
    message.consume(message.size());
    if (!run([&](auto done) { ws.async_read(message, done); }, deadline)) {
        return false;
    }
    pending += beast::buffers_to_string(message.data());
    return true;
}

std::string WebCaller::readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
    // One deadline for the whole wait, however many messages it takes.
    auto deadline = Clock::now() + timeout;
    size_t at;
    while ((at = pending.find(marker)) == std::string::npos) {
        if (!receiveSome(deadline)) {
            fail("no \"" + marker + "\" in time");
        }
    }
    std::string head = pending.substr(0, at + marker.size());
    pending.erase(0, at + marker.size());
    return head;
}

void WebCaller::expectNext(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // Reads on only while what came is a true beginning of the text, so a wrong byte fails at once
    // instead of at the timeout.
    while (pending.size() < text.size() && pending == text.substr(0, pending.size())) {
        if (!receiveSome(deadline)) {
            // The compare below then fails on the short buffer and reports how many bytes came.
            break;
        }
    }
    if (pending.compare(0, text.size(), text) != 0) {
        fail("expected other bytes than the " + std::to_string(pending.size()) + " that came");
    }
    pending.erase(0, text.size());
}

double WebCaller::keystroke(uint8_t key) {
    std::string byte(1, static_cast<char>(key));
    auto start = Clock::now();
    sendAll(byte);
    expectNext(byte, kReplyTimeout);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void WebCaller::endLine() {
    sendAll("\r");
    expectNext("\r\n", kReplyTimeout);
}

double WebCaller::download(uint64_t bytes) {
    std::string command = "send " + std::to_string(bytes);
    auto start = Clock::now();
    auto deadline = start + transferTimeout(bytes);
    sendAll(command + "\r");
    // For 100 bytes this is "send 100", a line end, "[send 100]" and a line end.
    expectNext(command + "\r\n[" + command + "]\r\n", kReplyTimeout);
    // The bytes as the host sent them: a WebSocket doubles nothing.
    PatternStream check(bytes, false);
    for (;;) {
        // Checked before the first read, since the message that ended the echo may already hold
        // data.
        size_t used = check.feed(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
        // Bytes the checker did not use stay, as they may belong to the closing line.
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
    return std::chrono::duration<double>(Clock::now() - start).count();
}
