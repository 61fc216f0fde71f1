#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
// Before Boost's headers in WebConnection.cpp: Boost 1.74's awaitable uses
// std::exchange without including <utility>.
#include <utility>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/CallerAddress.h"
#include "core/Clock.h"

class WebGate;

// One accepted connection of the web door, on an I/O thread of its own:
// first HTTP (the terminal page, its files), and when it asks for the
// WebSocket at /call, a call, whose binary messages carry the caller's and
// the host's bytes unchanged both ways. As a call it is handed to its owner
// (the Gateway), who queues the host's bytes, takes the caller's and closes
// it, as with a telnet connection; the owner frees it only once
// isFinished() says its thread has left it, so closing never waits on the
// caller.
class WebConnection {
  public:
    static constexpr const char* kKind = "web";
    static constexpr const char* kLogName = "Web";

    explicit WebConnection(std::shared_ptr<WebGate> gate);
    ~WebConnection();
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // The listener: takes the socket accepted at `at` and starts the I/O
    // thread, which serves it once admit() says the listener has filed it.
    // The connection's deadlines count from `at`.
    void start(int descriptor, const CallerAddress& peer, Clock::time_point at);
    void admit();

    // Raised by the I/O thread whenever the owner has something to look at:
    // input, the caller gone, room for more output; its end signals the
    // owner's wake-up. Set when the call is taken.
    void setOwner(Attention* attention) { owner.store(attention, std::memory_order_release); }

    // Closed at once, with nothing sent: a caller the Callers lists keep out.
    void refuse();
    // The call begins with this session number.
    void begin(int sessionNumber);
    // The Gateway's own text (greeting, notices), as it is.
    void say(const char* text);
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Queues bytes for the caller, unchanged.
    void write(const uint8_t* data, int length);
    // write in two halves, as for telnet: queueOutput is true when the I/O
    // thread must be told, which wakeForOutput then does, after the
    // caller's own lock is let go.
    bool queueOutput(const uint8_t* data, int length);
    void wakeForOutput();
    // Moves the caller's bytes, at most `most`, into target: 0 when at least
    // one moved, -1 when none did.
    int takeInput(ByteQueue& target, int most = ByteQueue::kUnbounded);
    // Sends what is queued (for a bounded time), closes the WebSocket and
    // returns at once.
    void close();
    void closeIfOpen();

    // True once the I/O thread has left: the connection may then be freed.
    bool isFinished() const { return finished.load(std::memory_order_acquire); }
    // The WebSocket is open and the caller has not gone.
    bool isActive() const { return active.load(std::memory_order_acquire); }
    bool isChanged() const { return changed.load(std::memory_order_acquire); }
    void clearChanged() { changed.store(false, std::memory_order_release); }
    int pendingOutput();
    int outputRoom();

    // The caller: the connection's peer, or behind a trusted proxy the
    // address its X-Forwarded-For names. Set before the call is handed over.
    const CallerAddress& callerIp() const { return caller; }
    // The same, as the Callers policy and the records take it.
    const sockaddr_storage& callerAddress() const { return callerSocket; }
    const char* peerAddressText() const { return callerText.c_str(); }
    // Web callers are shown by their address: no name is looked up.
    const char* peerText() const { return callerText.c_str(); }
    const char* resolvedName() const { return nullptr; }
    int sessionNumber() const { return number; }

    // Bytes queued for the caller beyond which the owner holds the host's
    // back, as for telnet: several seconds of what one circuit carries.
    static constexpr int kOutputBound = 64 * 1024;

  private:
    struct Io;
    void run();
    void tellOwner();
    void postToIo(int what);
    void endCall();
    void setCaller(const CallerAddress& address);
    template <class Stream>
    friend class WebSession;

    const std::shared_ptr<WebGate> gate;
    std::unique_ptr<Io> io;
    CallerAddress peer;
    Clock::time_point acceptedAt;
    CallerAddress caller;
    sockaddr_storage callerSocket{};
    std::string callerText;
    int number = 0;
    bool closeCalled = false;
    // Written by the I/O thread before handOver, read by the owner after.
    bool handedOver = false;
    bool callAdmitted = false;

    // Two messages of the caller's: one being read while the owner drains
    // the other into the circuit, whose own backlog is 4 KiB.
    static constexpr int kInputBound = 8 * 1024;
    std::mutex inputLock;
    ByteQueue inputQueue{256, 64, 4096, kInputBound};
    std::mutex outputLock;
    ByteQueue outputQueue{4096, 512, 4096, kOutputBound};
    // Set while a wake-up for the I/O thread is on its way, so that a burst
    // of small writes costs it one.
    std::atomic<bool> outputWakeSent{false};
    std::atomic<bool> inputWakeSent{false};

    std::atomic<Attention*> owner{nullptr};
    std::atomic<bool> active{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> admitted{false};
    std::thread thread;
};
