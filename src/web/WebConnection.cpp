#include "web/WebConnection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/Trace.h"
#include "web/ForwardedFor.h"
#include "web/OriginCheck.h"
#include "web/WebAssets.h"
#include "web/WebGate.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

enum class IoTask { Output, Input, Close, Cut };

// Requests one connection may make: the page and its four files, with room
// for a reload or two.
constexpr int kMostRequests = 32;
// The host's bytes go out in messages of at most this much, so that one
// message is on its way while the owner queues the next.
constexpr size_t kOutputChunk = 16 * 1024;

using Request = http::request<http::empty_body>;

std::string_view pathOf(beast::string_view target) {
    std::string_view path(target.data(), target.size());
    return path.substr(0, path.find('?'));
}

bool isHttpError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream;
}

// Every value of a header a request may repeat, joined as one list.
std::string allOf(const Request& request, std::string_view name) {
    std::string joined;
    auto range = request.equal_range(beast::string_view(name.data(), name.size()));
    for (auto it = range.first; it != range.second; ++it) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined.append(it->value().data(), it->value().size());
    }
    return joined;
}

// The page, its script and its style come from here alone, and the page
// may talk only to the gateway it came from.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; font-src 'self'; frame-ancestors 'none'";

}  // namespace

// What only the I/O thread touches: its context, the socket as accepted,
// the timers its coroutines wait on, and where the connection is in its
// life.
struct WebConnection::Io {
    asio::io_context context{1};
    tcp::socket socket{context};
    asio::steady_timer watchdog{context};
    asio::steady_timer outputWake{context};
    asio::steady_timer inputWake{context};
    asio::steady_timer writerEnd{context};
    Clock::time_point deadline = Clock::kNever;
    // The session's way to cut the connection, whichever stream it runs.
    std::function<void()> cut;
    bool call = false;
    bool closeAsked = false;
    bool readerDone = false;
    bool writerDone = false;
    bool ended = false;
    // Taken from the output queue and not yet sent.
    std::atomic<int> inFlight{0};
};

// The life of one connection on its I/O thread, over a plain socket or
// TLS: a watchdog that cuts the connection at its deadline, the HTTP
// requests, and, for a call, a reader and a writer on its WebSocket.
template <class Stream>
class WebSession {
  public:
    static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

    WebSession(WebConnection& connection, Stream& stream)
        : conn(connection),
          io(*connection.io),
          gate(*connection.gate),
          limits(gate.settings().limits),
          stream(stream),
          started(connection.acceptedAt) {}

    void begin() {
        io.cut = [this] { cut(); };
        setDeadline(started + limits.headWait);
        asio::co_spawn(io.context, watch(), asio::detached);
        asio::co_spawn(io.context, serve(), [this](std::exception_ptr) { end(); });
    }

  private:
    tcp::socket& socket() { return beast::get_lowest_layer(stream); }

    void cut() {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    void end() {
        io.ended = true;
        cut();
        io.watchdog.cancel();
        io.outputWake.cancel();
        io.inputWake.cancel();
    }

    void setDeadline(Clock::time_point at) {
        io.deadline = at;
        io.watchdog.cancel();
    }

    // Cuts the connection once the clock passes its deadline; every wait
    // of the connection then ends with an error.
    awaitable<void> watch() {
        beast::error_code ec;
        while (!io.ended) {
            Clock::time_point now = Clock::now();
            if (now >= io.deadline) {
                cut();
                co_return;
            }
            // No deadline at all still wakes hourly, as a steady_timer's
            // end must stay inside its clock's range.
            io.watchdog.expires_after(
                std::min<Clock::duration>(Clock::waitFor(io.deadline, now), std::chrono::hours(1)));
            co_await io.watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }

    awaitable<void> serve() {
        beast::error_code ec;
        if constexpr (kTls) {
            co_await stream.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
        // Room for one head at its limit and a pipelined one behind it.
        beast::flat_buffer buffer(2 * limits.headerBytes);
        for (int served = 0; served < kMostRequests; ++served) {
            if (served > 0) {
                setDeadline(std::min(Clock::now() + limits.idleWait, started + limits.lifetime));
            }
            http::request_parser<http::empty_body> parser;
            parser.header_limit(static_cast<uint32_t>(limits.headerBytes));
            co_await http::async_read_header(stream, buffer, parser,
                                             asio::redirect_error(use_awaitable, ec));
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
                co_await refuse(http::status::request_header_fields_too_large,
                                "Request head too large");
                co_return;
            }
            if (isHttpError(ec)) {
                co_await refuse(http::status::bad_request, "Bad request");
                co_return;
            }
            if (ec) {
                co_return;
            }
            setDeadline(std::min(io.deadline, started + limits.lifetime));
            const Request& request = parser.get();
            if (pathOf(request.target()) == "/call" && websocket::is_upgrade(request)) {
                co_await call(request);
                co_return;
            }
            // A request with a body is none this door answers, and its body
            // would be read as the next request.
            if (!co_await answer(request, parser.is_done())) {
                co_return;
            }
        }
    }

    // A short text answer, after which the connection closes.
    awaitable<void> refuse(http::status status, std::string_view text, unsigned version = 11) {
        http::response<http::string_body> response{status, version};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        if (status == http::status::method_not_allowed) {
            response.set(http::field::allow, "GET, HEAD");
        }
        if (status == http::status::upgrade_required) {
            response.set(http::field::upgrade, "websocket");
            response.set(http::field::connection, "Upgrade, close");
        }
        response.keep_alive(false);
        response.body() = std::string(text) + "\n";
        response.prepare_payload();
        beast::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
    }

    // The page and its files. False when the connection is to close.
    awaitable<bool> answer(const Request& request, bool bodyless) {
        unsigned version = request.version();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            co_await refuse(http::status::method_not_allowed, "Only GET and HEAD here", version);
            co_return false;
        }
        std::string_view path = pathOf(request.target());
        std::string_view body;
        const char* type = "text/javascript; charset=utf-8";
        if (path == "/cp437.js") {
            body = gate.cp437();
        } else if (const WebAsset* asset = findWebAsset(path)) {
            body = asset->bytes();
            type = asset->type;
        } else if (path == "/call") {
            co_await refuse(http::status::upgrade_required, "A call is a WebSocket", version);
            co_return false;
        } else {
            co_await refuse(http::status::not_found, "Not found", version);
            co_return false;
        }
        http::response<http::span_body<const char>> response{http::status::ok, version};
        response.set(http::field::content_type, type);
        // The files change with the program; a browser asks again each time.
        response.set(http::field::cache_control, "no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        if (path == "/") {
            response.set("Content-Security-Policy", kPagePolicy);
            response.set("Referrer-Policy", "no-referrer");
        }
        bool keep = request.keep_alive() && bodyless;
        response.keep_alive(keep);
        if (request.method() == http::verb::head) {
            response.content_length(body.size());
        } else {
            response.body() = beast::span<const char>(body.data(), body.size());
            response.prepare_payload();
        }
        beast::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
        co_return !ec && keep;
    }

    // The WebSocket at /call: checked, opened, handed to the owner, and
    // served until either side ends it.
    awaitable<void> call(const Request& request) {
        const WebSettings& settings = gate.settings();
        bool viaProxy = settings.trustProxy.contains(conn.peer);
        conn.setCaller(
            forwardedCaller(conn.peer, allOf(request, "X-Forwarded-For"), settings.trustProxy));
        beast::string_view host = request[http::field::host];
        if (viaProxy && request.count("X-Forwarded-Host") > 0) {
            host = request["X-Forwarded-Host"];
        }
        beast::string_view origin = request[http::field::origin];
        if (!originAllowed({origin.data(), origin.size()}, {host.data(), host.size()})) {
            co_await refuse(http::status::forbidden, "A call opens from this gateway's own page",
                            request.version());
            co_return;
        }
        if (!gate.admitCall(conn.caller)) {
            co_await refuse(http::status::too_many_requests, "Too many calls from this address",
                            request.version());
            co_return;
        }
        conn.callAdmitted = true;
        websocket::stream<Stream&> ws(stream);
        ws.read_message_max(limits.maxMessage);
        ws.binary(true);
        // A ping when the call has been quiet for half a minute keeps a
        // proxy's idle time-out (a minute by default in the common ones)
        // from ending it; a caller that answers nothing for a minute is gone.
        websocket::stream_base::timeout timeouts{};
        // Beast's own clock bounds the closing handshake: a caller that
        // neither answers our close nor closes its side is let go then.
        timeouts.handshake_timeout = limits.finalFlush;
        timeouts.idle_timeout = std::chrono::seconds(60);
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        setDeadline(Clock::now() + limits.headWait);
        beast::error_code ec;
        co_await ws.async_accept(request, asio::redirect_error(use_awaitable, ec));
        if (ec) {
            co_return;
        }
        setDeadline(Clock::kNever);
        io.call = true;
        conn.active.store(true, std::memory_order_release);
        conn.changed.store(true, std::memory_order_release);
        conn.handedOver = true;
        gate.handOver(&conn);
        asio::co_spawn(io.context, writer(ws), [this](std::exception_ptr) {
            io.writerDone = true;
            io.writerEnd.cancel();
        });
        co_await reader(ws);
        io.readerDone = true;
        conn.active.store(false, std::memory_order_release);
        conn.changed.store(true, std::memory_order_release);
        conn.tellOwner();
        cut();
        io.outputWake.cancel();
        while (!io.writerDone) {
            io.writerEnd.expires_at(asio::steady_timer::time_point::max());
            co_await io.writerEnd.async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }

    awaitable<void> reader(websocket::stream<Stream&>& ws) {
        beast::flat_buffer message;
        beast::error_code ec;
        for (;;) {
            // Only with room for a whole message: while the host takes
            // nothing the caller's bytes wait in TCP's window, not here.
            while (!io.closeAsked && roomForInput() < static_cast<int>(limits.maxMessage)) {
                io.inputWake.expires_at(asio::steady_timer::time_point::max());
                co_await io.inputWake.async_wait(asio::redirect_error(use_awaitable, ec));
                if (io.ended) {
                    co_return;
                }
            }
            co_await ws.async_read(message, asio::redirect_error(use_awaitable, ec));
            if (ec) {
                co_return;
            }
            if (!io.closeAsked) {
                storeInput(message);
            }
            message.consume(message.size());
        }
    }

    awaitable<void> writer(websocket::stream<Stream&>& ws) {
        std::vector<uint8_t> chunk;
        beast::error_code ec;
        while (!io.readerDone) {
            bool roomMade = takeOutput(chunk);
            if (!chunk.empty()) {
                // Told before the send, so that the host's next bytes are
                // queued while these go out.
                if (roomMade) {
                    conn.tellOwner();
                }
                co_await ws.async_write(asio::buffer(chunk),
                                        asio::redirect_error(use_awaitable, ec));
                io.inFlight.store(0, std::memory_order_release);
                if (ec) {
                    co_return;
                }
                continue;
            }
            if (io.closeAsked) {
                co_await ws.async_close(websocket::close_code::normal,
                                        asio::redirect_error(use_awaitable, ec));
                co_return;
            }
            io.outputWake.expires_at(asio::steady_timer::time_point::max());
            co_await io.outputWake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }

    int roomForInput() {
        std::lock_guard hold(conn.inputLock);
        return conn.inputQueue.room();
    }

    void storeInput(const beast::flat_buffer& message) {
        {
            std::lock_guard hold(conn.inputLock);
            conn.inputQueue.append(message.data().data(), static_cast<int>(message.size()));
        }
        conn.changed.store(true, std::memory_order_release);
        conn.tellOwner();
    }

    // Up to one chunk of the host's bytes; true when the owner is to hear
    // of the room: the queue drained, or fell below half its bound (as a
    // telnet connection's does), so that the host's next bytes come while
    // these are on their way.
    bool takeOutput(std::vector<uint8_t>& chunk) {
        std::lock_guard hold(conn.outputLock);
        ByteQueue& queue = conn.outputQueue;
        int before = queue.size();
        size_t n = std::min(kOutputChunk, static_cast<size_t>(before));
        chunk.assign(queue.readPtr(), queue.readPtr() + n);
        queue.consume(static_cast<int>(n));
        io.inFlight.store(static_cast<int>(n), std::memory_order_release);
        int after = queue.size();
        int mark = WebConnection::kOutputBound / 2;
        return n > 0 && (after == 0 || (before >= mark && after < mark));
    }

    WebConnection& conn;
    WebConnection::Io& io;
    WebGate& gate;
    const WebSettings::Limits& limits;
    Stream& stream;
    Clock::time_point started;
};

WebConnection::WebConnection(std::shared_ptr<WebGate> webGate)
    : gate(std::move(webGate)), io(std::make_unique<Io>()) {}

WebConnection::~WebConnection() {
    // An owner waits for isFinished() before it frees a call; anyone else
    // (a test, a door that stops) has it cut first, as the thread would
    // otherwise serve on.
    if (thread.joinable() && !isFinished()) {
        postToIo(static_cast<int>(IoTask::Cut));
        admit();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void WebConnection::start(int descriptor, const CallerAddress& from, Clock::time_point at) {
    acceptedAt = at;
    peer = from;
    setCaller(from);
    beast::error_code ec;
    io->socket.assign(from.isIpv4() ? tcp::v4() : tcp::v6(), descriptor, ec);
    if (ec) {
        ::close(descriptor);
    }
    // Keystrokes go out as they come, not after Nagle's wait for an ACK.
    io->socket.set_option(tcp::no_delay(true), ec);
    thread = std::thread([this] { run(); });
}

void WebConnection::admit() {
    admitted.store(true, std::memory_order_release);
    admitted.notify_one();
}

void WebConnection::run() {
    // Nothing that could hand this connection over runs before the
    // listener has filed it and set `thread`.
    admitted.wait(false, std::memory_order_acquire);
    if (io->socket.is_open()) {
        if (boost::asio::ssl::context* tls = gate->tls()) {
            beast::ssl_stream<tcp::socket> stream(std::move(io->socket), *tls);
            WebSession<beast::ssl_stream<tcp::socket>> session(*this, stream);
            session.begin();
            io->context.run();
        } else {
            WebSession<tcp::socket> session(*this, io->socket);
            session.begin();
            io->context.run();
        }
    }
    endCall();
    active.store(false, std::memory_order_release);
    changed.store(true, std::memory_order_release);
    if (handedOver) {
        // As a telnet connection's workers end: the done flag, then a word
        // to the owner's loop, which outlives the connection.
        Attention* attention = owner.load(std::memory_order_acquire);
        Wakeup* wakeup = attention != nullptr ? &attention->ownerWakeup() : nullptr;
        finished.store(true, std::memory_order_release);
        if (wakeup != nullptr) {
            wakeup->signal();
        }
    } else {
        std::shared_ptr<WebGate> keep = gate;
        finished.store(true, std::memory_order_release);
        keep->listenerWakeup().signal();
    }
}

void WebConnection::setCaller(const CallerAddress& address) {
    caller = address;
    callerText = address.text();
    callerSocket = {};
    if (address.isIpv4()) {
        sockaddr_in four{};
        four.sin_family = AF_INET;
        std::memcpy(&four.sin_addr, address.bytes.data() + 12, 4);
        std::memcpy(&callerSocket, &four, sizeof four);
    } else {
        sockaddr_in6 six{};
        six.sin6_family = AF_INET6;
        std::memcpy(&six.sin6_addr, address.bytes.data(), 16);
        std::memcpy(&callerSocket, &six, sizeof six);
    }
}

void WebConnection::refuse() {
    {
        std::lock_guard hold(outputLock);
        outputQueue.clear();
    }
    close();
}

void WebConnection::begin(int sessionNumber) {
    number = sessionNumber;
    trace("[%d] Connection: %s\n", number, callerText.c_str());
}

void WebConnection::say(const char* text) {
    write(reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

void WebConnection::closeIfOpen() {
    if (!closeCalled) {
        close();
    }
}

void WebConnection::endCall() {
    if (callAdmitted) {
        callAdmitted = false;
        gate->endCall(caller);
    }
}

void WebConnection::tellOwner() {
    if (Attention* attention = owner.load(std::memory_order_acquire)) {
        attention->raise();
    }
}

void WebConnection::postToIo(int what) {
    asio::post(io->context, [this, what] {
        switch (static_cast<IoTask>(what)) {
            case IoTask::Output:
                outputWakeSent.store(false, std::memory_order_release);
                io->outputWake.cancel();
                break;
            case IoTask::Input:
                inputWakeSent.store(false, std::memory_order_release);
                io->inputWake.cancel();
                break;
            case IoTask::Cut:
                if (io->cut) {
                    io->cut();
                }
                break;
            case IoTask::Close:
                if (!io->call) {
                    if (io->cut) {
                        io->cut();
                    }
                    break;
                }
                io->closeAsked = true;
                io->deadline =
                    std::min(io->deadline, Clock::now() + gate->settings().limits.finalFlush);
                io->watchdog.cancel();
                io->outputWake.cancel();
                io->inputWake.cancel();
                break;
        }
    });
}

int WebConnection::print(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        return length;
    }
    if (static_cast<size_t>(length) >= sizeof text) {
        std::vector<char> longer(static_cast<size_t>(length) + 1);
        va_start(args, format);
        std::vsnprintf(longer.data(), longer.size(), format, args);
        va_end(args);
        write(reinterpret_cast<const uint8_t*>(longer.data()), length);
    } else {
        write(reinterpret_cast<const uint8_t*>(text), length);
    }
    return length;
}

void WebConnection::write(const uint8_t* data, int length) {
    if (queueOutput(data, length)) {
        wakeForOutput();
    }
}

bool WebConnection::queueOutput(const uint8_t* data, int length) {
    if (length <= 0) {
        return false;
    }
    std::lock_guard hold(outputLock);
    outputQueue.append(data, length);
    return true;
}

void WebConnection::wakeForOutput() {
    if (!outputWakeSent.exchange(true, std::memory_order_acq_rel)) {
        postToIo(static_cast<int>(IoTask::Output));
    }
}

int WebConnection::takeInput(ByteQueue& target, int most) {
    bool wake = false;
    int moved = 0;
    {
        std::lock_guard hold(inputLock);
        moved = std::min(most, inputQueue.size());
        if (moved > 0) {
            int roomBefore = inputQueue.room();
            target.append(inputQueue.readPtr(), moved);
            inputQueue.consume(moved);
            int message = static_cast<int>(gate->settings().limits.maxMessage);
            wake = roomBefore < message && inputQueue.room() >= message;
        }
    }
    if (wake && !inputWakeSent.exchange(true, std::memory_order_acq_rel)) {
        postToIo(static_cast<int>(IoTask::Input));
    }
    return moved > 0 ? 0 : -1;
}

void WebConnection::close() {
    closeCalled = true;
    postToIo(static_cast<int>(IoTask::Close));
}

int WebConnection::pendingOutput() {
    std::lock_guard hold(outputLock);
    return outputQueue.size() + io->inFlight.load(std::memory_order_acquire);
}

int WebConnection::outputRoom() {
    std::lock_guard hold(outputLock);
    return outputQueue.room();
}
