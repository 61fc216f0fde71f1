#pragma once

#include <chrono>
#include <thread>

// Polls `condition` every millisecond until it holds or `timeout` passes.
// Tests wait with this instead of fixed sleeps, so they are as quick as the
// machine allows and still pass on a loaded one.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Until a socket of any kind (anything with the poll bits, 1 = readable)
// has something to read.
template <typename Socket>
bool waitReadable(Socket& socket, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    return eventually([&] { return (socket.poll() & 1) != 0; }, timeout);
}
