/*
 * Opens the web listener and runs the thread that accepts on it. start() builds the TLS context,
 * binds the socket, creates the gate and only then starts loop(), which polls the socket and the
 * gate's wake-up. A new connection goes from acceptSome() into the gate's pending list, and
 * accept() hands the owner those that have become calls. Once the thread runs, listener is closed
 * only after the join, so it needs no lock; stopping is atomic because shutdown() sets it while
 * loop() reads it.
 */
#include "web/WebDoor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>

#include <cerrno>
#include <cstring>

#include "config/Config.h"
#include "core/Log.h"
#include "web/WebConnection.h"
#include "web/WebGate.h"

namespace {

constexpr int kError = 2;
constexpr int kInfo = 4;

// Connections the system holds for us until the thread takes them, and the
// most it takes in one pass before it looks at its wake-up again.
constexpr int kBacklog = 128;
constexpr int kBurst = 64;

// The address as the telnet listener reads it: empty for every IPv4
// interface, with a colon IPv6 (a zone too), otherwise IPv4 in every form
// the classic conversion takes.
bool parseAddress(const std::string& text, int port, sockaddr_storage& out, socklen_t& length) {
    out = {};
    if (text.find(':') == std::string::npos) {
        sockaddr_in four{};
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<uint16_t>(port));
        four.sin_addr.s_addr = htonl(INADDR_ANY);
        // Empty text skips the conversion and keeps INADDR_ANY. inet_aton also takes addresses
        // written with fewer than four parts.
        if (!text.empty() && inet_aton(text.c_str(), &four.sin_addr) == 0) {
            return false;
        }
        std::memcpy(&out, &four, sizeof four);
        length = sizeof four;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so a host name fails here instead of waiting on a name lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    // getaddrinfo was given no service, so the port is filled in after the copy.
    reinterpret_cast<sockaddr_in6&>(out).sin6_port = htons(static_cast<uint16_t>(port));
    return true;
}

// A nullptr stands for plain HTTP as well as for a failed load; start() tells them apart by
// settings.tls().
std::unique_ptr<boost::asio::ssl::context> tlsContext(const WebSettings& settings,
                                                      std::string& error) {
    if (!settings.tls()) {
        return nullptr;
    }
    namespace ssl = boost::asio::ssl;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (!ec) {
        context->use_certificate_chain_file(settings.certificate, ec);
        if (ec) {
            error = "Web: Certificate " + settings.certificate + ": " + ec.message();
            return nullptr;
        }
    }
    // Loaded after the certificate, so that OpenSSL can refuse a key that doesn't match it.
    context->use_private_key_file(settings.key, ssl::context::pem, ec);
    if (ec) {
        error = "Web: Key " + settings.key + ": " + ec.message();
        return nullptr;
    }
    return context;
}

}  // namespace

WebDoor::~WebDoor() {
    shutdown();
}

bool WebDoor::configure(Config& config, Log* callLog) {
    log = callLog;
    configured = WebSettings::from(config);
    if (configured.enabled && !configured.error.empty() && log) {
        log->write(kError, "%s; running without the web door", configured.error.c_str());
    }
    return true;
}

int WebDoor::start(Wakeup& wakeup) {
    // A settings error was already reported by configure(), so it isn't logged again here.
    if (!configured.enabled || !configured.error.empty()) {
        return 0;
    }
    if (start(configured, &wakeup) != 0) {
        if (log) {
            log->write(kError, "%s; running without the web door", reason.c_str());
        }
        return 0;
    }
    const char* scheme = configured.tls() ? "https" : "http";
    std::string host = configured.address.empty() ? "0.0.0.0" : configured.address;
    // An IPv6 host is put in brackets, as its own colons would run into the one before the port.
    bool v6 = host.find(':') != std::string::npos;
    if (log) {
        log->write(kInfo, v6 ? "Web: %s://[%s]:%d/" : "Web: %s://%s:%d/", scheme, host.c_str(),
                   boundPort);
    }
    return 0;
}

// Each step that can return -1 comes before the gate and the thread, and the TLS files are read
// before the socket opens, so a failure leaves nothing to undo. While the thread runs, another
// call changes nothing and returns 0.
int WebDoor::start(const WebSettings& settings, Wakeup* wakeup) {
    if (isListening()) {
        return 0;
    }
    reason = settings.error;
    if (!reason.empty()) {
        return -1;
    }
    std::unique_ptr<boost::asio::ssl::context> tls = tlsContext(settings, reason);
    if (settings.tls() && tls == nullptr) {
        return -1;
    }
    if (listen(settings) != 0) {
        return -1;
    }
    gate = std::make_shared<WebGate>(settings, std::move(tls));
    gate->setOwner(wakeup);
    // Cleared before the thread starts: after an earlier shutdown() it is still true, and loop()
    // would end at its first test.
    stopping = false;
    thread = std::thread([this] { loop(); });
    return 0;
}

int WebDoor::listen(const WebSettings& settings) {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string where = "Web: unable to listen on " +
                        (settings.address.empty() ? std::string("0.0.0.0") : settings.address) +
                        " port " + std::to_string(settings.port);
    if (!parseAddress(settings.address, settings.port, address, length)) {
        reason = where + ": not an IPv4 or IPv6 address";
        return -1;
    }
    // Non-blocking, so that accept4 in acceptSome() returns once the queue is empty; otherwise the
    // thread would sit there and miss its wake-up.
    listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        reason = where + ": " + std::strerror(errno);
        return -1;
    }
    // Lets a restarted gateway bind its port while old connections still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.ss_family == AF_INET6) {
        // "::" takes IPv4 callers too, as telnet's does; a particular
        // address is IPv6 alone.
        const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
        int only = IN6_IS_ADDR_UNSPECIFIED(&six.sin6_addr) ? 0 : 1;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, kBacklog) != 0) {
        reason = where + ": " + std::strerror(errno);
        ::close(listener);
        listener = -1;
        return -1;
    }
    // With port 0 the system picks one, so the real number is read back from the socket.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return 0;
}

void WebDoor::shutdown() {
    if (!thread.joinable()) {
        return;
    }
    // Set before the signal: even if loop() clears the wake-up at once, it then finds stopping
    // true and leaves.
    stopping = true;
    gate->listenerWakeup().signal();
    thread.join();
    ::close(listener);
    listener = -1;
    // With the listener thread joined nothing is added any more, so this takes all that is left. A
    // connection that reaches handOver() later finds itself gone from the list and stops there.
    std::vector<std::unique_ptr<WebConnection>> left = gate->takeAll();
    // close() returns at once, so closing them all before freeing the first lets their deadlines
    // run side by side instead of one after another.
    for (auto& connection : left) {
        connection->close();
    }
    left.clear();  // each waits for its thread, bounded by its deadline
}

int WebDoor::connectionsWaiting() const {
    return gate ? gate->pendingCount() : 0;
}

std::unique_ptr<WebConnection> WebDoor::accept() {
    return gate ? gate->takeCall() : nullptr;
}

void WebDoor::loop() {
    bool descriptorsOut = false;
    while (!stopping) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {gate->listenerWakeup().handle(), POLLIN, 0}};
        // Out of descriptors, the waiting connection stays queued and the
        // listener readable: it looks again after a pause instead of
        // spinning, once some connection has ended or a tenth of a second
        // has passed.
        int ready = ::poll(descriptorsOut ? waits + 1 : waits, descriptorsOut ? 1 : 2,
                           descriptorsOut ? 100 : -1);
        // Cleared before takeEnded(): a connection ending after that pass signals again and wakes
        // the next poll. In the other order its signal could be wiped and it would stay unfreed
        // until something else happened.
        gate->listenerWakeup().clear();
        descriptorsOut = false;
        gate->takeEnded();  // freed here, outside the gate's lock
        // After a pause that simply timed out ready is 0, so nothing is accepted in this pass, and
        // the next poll watches the listener again.
        if (ready > 0 && !stopping) {
            descriptorsOut = !acceptSome(Clock::now());
        }
    }
}

// Stops after kBurst connections, refused ones included; if more are queued, the next poll returns
// at once.
bool WebDoor::acceptSome(Clock::time_point now) {
    for (int i = 0; i < kBurst; ++i) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // An empty queue (EAGAIN) counts as success, as the usual end of a burst; only a lack
            // of descriptors makes loop() pause.
            return errno != EMFILE && errno != ENFILE;
        }
        std::optional<CallerAddress> peer = CallerAddress::of(reinterpret_cast<sockaddr*>(&from));
        if (!peer || !gate->roomForPending(*peer)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<WebConnection>(gate);
        WebConnection* started = connection.get();
        // The order is needed: the thread serves nothing until admit(), and by then the connection
        // is in the pending list, where handOver() looks for it. The plain pointer is kept because
        // addPending() takes the ownership.
        connection->start(fd, *peer, now);
        gate->addPending(std::move(connection), *peer);
        started->admit();
    }
    return true;
}
