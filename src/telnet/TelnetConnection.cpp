#include "telnet/TelnetConnection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Thread.h"
#include "core/Trace.h"
#include "core/WaitSet.h"
#include "telnet/TelnetCodec.h"

namespace {

// A caller who stops reading gets this long for the last queued bytes
// before the socket is closed regardless: a screenful (about 4 KB) needs
// about 4 s at 9600 bit/s, the slowest link we still expect.
constexpr auto kFlushLimit = std::chrono::seconds(5);

// A finished lookup's thread is reaped this long after it said so: it
// still has to return from its entry function.
constexpr auto kReapAgain = std::chrono::milliseconds(1);

// The Gateway holds the host's bytes back while 64 KiB wait here; telling
// it once the queue has fallen below half of that keeps the caller's
// stream full without a wake-up for every send.
constexpr int kOutputRoomMark = 32 * 1024;

// Name lookups under way in the process. Each holds a thread for as long as
// the resolver takes, so a flood of callers from a slow reverse zone would
// otherwise pile threads up for its whole timeout.
std::atomic<int> lookupsUnderWay{0};

}  // namespace

TelnetConnection::TelnetConnection(PeerLookup lookupFunction) : lookup(lookupFunction) {}

TelnetConnection::~TelnetConnection() {
    // Both are finished by now (the Gateway checks isFinished); joining is
    // only a guard against a caller that did not.
    if (ioThread) {
        ioThread->join();
        Thread::destroy(ioThread);
    }
    Thread* resolver = resolverThread.exchange(nullptr);
    if (resolver) {
        resolver->join();
        Thread::destroy(resolver);
    }
    std::free(peerName.load());
}

void TelnetConnection::attach(TcpSocket* accepted) {
    socket.reset(accepted);
    caller = socket->address();
    std::snprintf(addressText, sizeof addressText, "%s", TcpSocket::text(caller).c_str());
}

// Every caller gets the same offers, and sendOption notes them: the
// caller's agreement then needs no reply, and any other option it asks for
// is refused (TelnetOptions). The answers never reach the host.
void TelnetConnection::begin(int sessionNumber) {
    struct Offer {
        uint8_t command;
        uint8_t option;
    };
    static constexpr Offer kOffers[] = {
        {TelnetCodec::kWill, 3},  // suppress go-ahead
        {TelnetCodec::kDo, 3},    //
        {TelnetCodec::kDo, 0},    // binary
        {TelnetCodec::kWill, 0},  //
        {TelnetCodec::kDont, 1},  // echo: the host echoes
        {TelnetCodec::kWill, 1},  //
        {TelnetCodec::kDont, 7},  // remote controlled transmission and echo
        {TelnetCodec::kWont, 7},  //
    };
    open(socket.release(), sessionNumber);
    for (const Offer& offer : kOffers) {
        sendOption(offer.command, offer.option);
    }
}

void TelnetConnection::refuse() {
    if (socket && !ioThread) {
        socket->close();
        closeCalled = true;
    }
}

int TelnetConnection::open(TcpSocket* accepted, int sessionNumber) {
    number = sessionNumber;
    active.store(true, std::memory_order_release);
    changed.store(true, std::memory_order_release);
    attach(accepted);
    trace("[%d] Connection: %s\n", number, addressText);
    running.set(true);
    startLookup();
    ioDone.store(false, std::memory_order_release);
    ioThread = Thread::start(&ioEntry, this);
    if (!ioThread) {
        ioDone.store(true, std::memory_order_release);
        // Nothing would ever read or write this caller: the Gateway ends
        // the session at once, as for a hang-up, rather than keep it (and
        // any host line it gets) for good.
        markGone();
    }
    return 0;
}

void TelnetConnection::sendOption(uint8_t command, uint8_t option) {
    const uint8_t triple[3] = {TelnetCodec::kIac, command, option};
    {
        std::lock_guard hold(inputLock);
        options.offered(command, option);
    }
    {
        std::lock_guard hold(outputLock);
        outputQueue.append(triple, 3);
    }
    wakeup.signal();
}

int TelnetConnection::print(const char* format, ...) {
    int length = 0;
    {
        va_list args;
        va_start(args, format);
        length = printLocked(format, args);
        va_end(args);
    }
    // After the lock is let go, so that the woken thread does not find it
    // still held.
    if (length > 0) {
        wakeup.signal();
    }
    return length;
}

int TelnetConnection::printLocked(const char* format, va_list args) {
    std::lock_guard hold(outputLock);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(reinterpret_cast<char*>(outputQueue.writePtr()),
                                static_cast<size_t>(outputQueue.freeSpace()), format, args);
    if (length >= outputQueue.freeSpace()) {
        // Room for the terminating zero too, which is written but not kept.
        outputQueue.reserve(length + 1);
        std::vsnprintf(reinterpret_cast<char*>(outputQueue.writePtr()),
                       static_cast<size_t>(outputQueue.freeSpace()), format, again);
    }
    va_end(again);
    if (length > 0) {
        outputQueue.commit(length);
    }
    return length;
}

void TelnetConnection::write(const uint8_t* data, int length) {
    if (queueOutput(data, length)) {
        wakeForOutput();
    }
}

// While bytes wait, the I/O thread watches the socket for room and needs
// no word from us: only bytes into an empty queue need one, given after
// the queue's lock is let go, so that the woken thread does not find it
// still held.
bool TelnetConnection::queueOutput(const uint8_t* data, int length) {
    if (length <= 0) {
        return false;
    }
    std::lock_guard hold(outputLock);
    int size = TelnetCodec::escapedSize(data, length);
    outputQueue.reserve(size);
    if (outputQueue.freeSpace() < size) {
        return false;
    }
    bool wasEmpty = outputQueue.size() == 0;
    outputQueue.commit(TelnetCodec::escapeOutput(data, length, outputQueue.writePtr()));
    return wasEmpty;
}

int TelnetConnection::filterInput(ByteQueue& target, int most) {
    TelnetCodec::Filtered result{0, 0};
    std::vector<uint8_t> answers;
    {
        std::lock_guard hold(inputLock);
        int n = inputQueue.size();
        if (n == 0 || most <= 0) {
            return -1;
        }
        int room = std::min(n, most);
        bool wasFull = inputQueue.isFull();
        target.reserve(room);
        if (replies.size() < static_cast<size_t>(n)) {
            replies.resize(static_cast<size_t>(n));
        }
        result = TelnetCodec::filterInput(inputQueue.readPtr(), n, target.writePtr(), room, options,
                                          replies.data());
        inputQueue.consume(result.used);
        if (wasFull) {
            // The I/O thread stopped receiving at the bound.
            wakeup.signal();
        }
        target.commit(result.written);
        // Copied out, so that the output lock is never taken under this one.
        if (result.replied > 0) {
            answers.assign(replies.begin(), replies.begin() + result.replied);
        }
    }
    if (result.replied > 0) {
        queueReplies(answers.data(), result.replied);
    }
    return result.written > 0 ? 0 : -1;
}

// Answers go out only while the caller reads: one who sends option words
// without reading gets no more than the output bound holds, as for the
// host's bytes.
void TelnetConnection::queueReplies(const uint8_t* bytes, int length) {
    bool wasEmpty = false;
    {
        std::lock_guard hold(outputLock);
        if (outputQueue.room() < length) {
            return;
        }
        wasEmpty = outputQueue.size() == 0;
        outputQueue.append(bytes, length);
    }
    if (wasEmpty) {
        wakeup.signal();
    }
}

const char* TelnetConnection::peerText() const {
    const char* name = peerName.load(std::memory_order_acquire);
    if (name) {
        return name;
    }
    return socket ? addressText : nullptr;
}

const char* TelnetConnection::peerAddressText() const {
    return addressText;
}

void TelnetConnection::close() {
    if (closeCalled) {
        return;
    }
    closeCalled = true;
    active.store(false, std::memory_order_release);
    running.set(false);
    wakeup.signal();
    if (socket) {
        trace("[%d] Disconnected.\n", number);
    }
    if (!ioThread && socket) {
        // Nobody could ever have sent what was queued.
        socket->close();
        std::lock_guard hold(outputLock);
        outputQueue.clear();
    }
    std::lock_guard hold(inputLock);
    inputQueue.clear();
}

void TelnetConnection::closeIfOpen() {
    if (socket && !closeCalled) {
        close();
    }
}

// Each worker says so as its last touch of this object; the destructor's
// joins then wait only for the threads' return.
bool TelnetConnection::isFinished() const {
    return ioDone.load(std::memory_order_acquire) && lookupDone.load(std::memory_order_acquire);
}

int TelnetConnection::pendingOutput() {
    std::lock_guard hold(outputLock);
    return outputQueue.size();
}

int TelnetConnection::outputRoom() {
    std::lock_guard hold(outputLock);
    return outputQueue.room();
}

// Beyond the cap the caller is shown by address, as when a lookup fails.
void TelnetConnection::startLookup() {
    if (lookupsUnderWay.fetch_add(1, std::memory_order_acq_rel) >= kMaxLookups) {
        lookupsUnderWay.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    lookupDone.store(false, std::memory_order_release);
    Thread* resolver = Thread::start(&resolveEntry, this);
    if (!resolver) {
        lookupsUnderWay.fetch_sub(1, std::memory_order_acq_rel);
        lookupDone.store(true, std::memory_order_release);
    }
    resolverThread.store(resolver, std::memory_order_release);
}

uint32_t TelnetConnection::resolveEntry(void* self) {
    auto* connection = static_cast<TelnetConnection*>(self);
    connection->resolvePeer();
    connection->tellOwner();
    // The I/O thread reaps this thread; the owner may free the connection
    // once both flags are up, so this store is the last touch of it.
    connection->wakeup.signal();
    finish(connection, connection->lookupDone);
    return 0;
}

uint32_t TelnetConnection::ioEntry(void* self) {
    auto* connection = static_cast<TelnetConnection*>(self);
    connection->ioLoop();
    finish(connection, connection->ioDone);
    return 0;
}

void TelnetConnection::resolvePeer() {
    // 1025 is the longest name getnameinfo can give (NI_MAXHOST).
    char name[1025] = {};
    if (!lookup(caller, name, sizeof name)) {
        std::snprintf(name, sizeof name, "[%s]", addressText);
    }
    name[sizeof name - 1] = '\0';
    PeerName::makePrintable(name);
    peerName.store(strdup(name), std::memory_order_release);
    changed.store(true, std::memory_order_release);
    lookupsUnderWay.fetch_sub(1, std::memory_order_acq_rel);
}

// Each pass receives what came, sends what waits and reaps a finished
// resolver, then waits for the socket, the owner or the reap. The receive
// comes first so that a hang-up it finds skips the send: nothing would
// get through.
void TelnetConnection::ioLoop() {
    bool gone = false;
    while (running.get()) {
        int bits = socket->poll();
        if (bits & TcpSocket::kReadable) {
            bits = receiveInput(bits);
        }
        if (bits & TcpSocket::kError) {
            markGone();
            gone = true;
        } else if (bits & TcpSocket::kWritable) {
            sendPending();
        }
        reapResolver();
        waitForWork(gone);
    }
    finalFlush();
    socket->close();
}

// Input is waited for while the queue has room, the socket's room while
// output waits; a caller already gone is not watched at all, only the
// owner's close is.
void TelnetConnection::waitForWork(bool gone) {
    WaitSet waits;
    waits.addWakeup(wakeup.handle());
    if (!gone) {
        short events = 0;
        {
            std::lock_guard hold(inputLock);
            events |= !inputQueue.isFull() ? WaitSet::kIn : 0;
        }
        {
            std::lock_guard hold(outputLock);
            events |= outputQueue.size() > 0 ? WaitSet::kOut : 0;
        }
        // Not even for a hang-up while the input is full: the system would
        // report it at once on every wait, until the owner drains.
        if (events != 0) {
            waits.add(socket->descriptor(), events);
        }
    }
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::kNever;
    Thread* resolver = resolverThread.load(std::memory_order_acquire);
    if (resolver != nullptr && lookupDone.load(std::memory_order_acquire)) {
        deadline = now + kReapAgain;
    }
    waits.wait(deadline, now);
    wakeup.clear();
}

// The poll bits after a receive: only the error bit once the caller has
// gone. The receive runs without the input lock, which the Gateway takes
// every tick; only this thread adds to the queue, so the room it saw can
// only have grown by the time the bytes go in.
int TelnetConnection::receiveInput(int bits) {
    int room;
    {
        std::lock_guard hold(inputLock);
        // Never more than the bound leaves room for, so that a flooding
        // caller cannot grow the queue.
        room = std::min(inputQueue.room(), static_cast<int>(sizeof receiveArea));
    }
    if (room <= 0) {
        return bits;
    }
    int n = socket->receive(receiveArea, room);
    if (n <= 0) {
        return TcpSocket::kError;
    }
    {
        std::lock_guard hold(inputLock);
        inputQueue.append(receiveArea, n);
    }
    tellOwner();
    return bits;
}

// Hands the system what it takes now and keeps the rest at the head of
// the queue: a caller who does not read must not hold this thread.
void TelnetConnection::sendPending() {
    int before = 0;
    int after = 0;
    int sent = 0;
    for (;;) {
        SendResult result = sendSome();
        if (result.sent < 0) {
            // A broken connection: nothing will get through; the poll shows it.
            std::lock_guard hold(outputLock);
            outputQueue.clear();
            return;
        }
        if (sent == 0) {
            before = result.before;
        }
        sent += result.sent;
        after = result.before - result.sent;
        if (result.sent < result.offered || after == 0) {
            break;
        }
    }
    if (sent > 0 && (after == 0 || (before >= kOutputRoomMark && after < kOutputRoomMark))) {
        tellOwner();
    }
}

// One send of the queue's head, copied out under the output lock and sent
// without it: the Gateway takes that lock to queue the host's bytes with
// the circuit's lock held, so a send that waited under it would hold up
// the circuit's worker and the tick behind it. Only this thread takes
// bytes off the queue, so the head is still there to consume afterwards.
TelnetConnection::SendResult TelnetConnection::sendSome() {
    SendResult result;
    {
        std::lock_guard hold(outputLock);
        result.before = outputQueue.size();
        result.offered = std::min(result.before, static_cast<int>(sizeof sendArea));
        std::memcpy(sendArea, outputQueue.readPtr(), static_cast<size_t>(result.offered));
    }
    if (result.offered == 0) {
        return result;
    }
    result.sent = socket->send(sendArea, result.offered);
    if (result.sent > 0) {
        std::lock_guard hold(outputLock);
        outputQueue.consume(result.sent);
    }
    return result;
}

// Waits for the socket's room, bounded by kFlushLimit on the clock.
void TelnetConnection::finalFlush() {
    Clock::time_point deadline = Clock::now() + kFlushLimit;
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        SendResult result = sendSome();
        if (result.before == 0 || result.before == result.sent) {
            return;
        }
        if (result.sent < 0) {
            break;
        }
        if (result.sent == result.offered) {
            continue;  // the rest of a queue larger than one send
        }
        WaitSet waits;
        waits.add(socket->descriptor(), WaitSet::kOut);
        waits.wait(deadline, now);
    }
    std::lock_guard hold(outputLock);
    outputQueue.clear();
}

void TelnetConnection::reapResolver() {
    Thread* resolver = resolverThread.load(std::memory_order_acquire);
    if (resolver && !resolver->isRunning() &&
        resolverThread.compare_exchange_strong(resolver, nullptr)) {
        Thread::destroy(resolver);
    }
}

void TelnetConnection::markGone() {
    active.store(false, std::memory_order_release);
    changed.store(true, std::memory_order_release);
    tellOwner();
}

void TelnetConnection::tellOwner() {
    Attention* attention = owner.load(std::memory_order_acquire);
    if (attention != nullptr) {
        attention->raise();
    }
}

// A worker's last touch of the connection: its done flag, then a word to
// the owner's loop, which outlives the connection.
void TelnetConnection::finish(TelnetConnection* connection, std::atomic<bool>& done) {
    Attention* attention = connection->owner.load(std::memory_order_acquire);
    Wakeup* wakeup = attention != nullptr ? &attention->ownerWakeup() : nullptr;
    done.store(true, std::memory_order_release);
    if (wakeup != nullptr) {
        wakeup->signal();
    }
}
