#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "console/StatusBoard.h"
#include "ipx/Circuit.h"
#include "ipxnet/IpxNetwork.h"
#include "ipxnet/ProcessNetwork.h"
#include "support/Eventually.h"
#include "support/FakeHost.h"
#include "support/TestHub.h"
#include "support/TraceCapture.h"
#include "telnet/CircuitBoardReport.h"

// A circuit on this process's own hub, talking to a fake host that has
// joined the hub as a tunnel client over loopback.
class CircuitFixture : public ::testing::Test {
  protected:
    using Bytes = FakeHost::Bytes;
    using ms = std::chrono::milliseconds;

    void SetUp() override {
        std::string error;
        hubPort = startTestHub(error);
        ASSERT_NE(hubPort, 0) << error;
        host = std::make_unique<FakeHost>(hubPort);
        ASSERT_TRUE(host->join());
    }

    void TearDown() override {
        if (capturing) {
            GetTrace();
        }
        circuit.closeIfOpen();
        ProcessNetwork::stop();
    }

    template <typename Predicate>
    static bool waitUntil(Predicate done, ms timeout = ms(3000)) {
        return eventually(done, timeout);
    }

    // Opens the circuit towards the host and reads its connection request.
    FakeCirx openAndRequest() {
        circuit.open(host->address());
        circuit.sendConnectRequest("ZELB");
        // As the Gateway's tick does once it has put a call through.
        Trace::process().flush();
        auto request = host->nextPacket();
        EXPECT_TRUE(request.has_value());
        return request.value_or(FakeCirx{});
    }

    // Connected on `line`: the request, the accept, our ACK and control read.
    void connectOn(uint8_t line) {
        openAndRequest();
        host->send(FakeHost::accept(1, line, 1));
        auto ack = host->nextPacket();
        auto control = host->nextPacket();
        ASSERT_TRUE(ack && control);
        ASSERT_EQ(ack->type, 2);
        ASSERT_EQ(control->type, 4);
        // Confirmed as a host confirms it: the circuit sends it no more.
        host->send(FakeHost::control(1, line, 0xE0, 1));
        ASSERT_TRUE(waitForInput("line"));
        taken.clear();
    }

    // The circuit's input queue, emptied as the Gateway empties it: the
    // host's bytes out of input(), then word to the worker that there is
    // room again.
    std::string takeInput() {
        std::string text;
        {
            std::lock_guard hold(circuit.inputLock());
            ByteQueue& q = circuit.input();
            text.assign(reinterpret_cast<const char*>(q.readPtr()), static_cast<size_t>(q.size()));
            q.clear();
        }
        circuit.inputTaken();
        taken += text;
        return text;
    }

    // Keeps taking input until what was taken holds `text`.
    bool waitForInput(const std::string& text, ms timeout = ms(3000)) {
        return waitUntil(
            [&] {
                takeInput();
                return taken.find(text) != std::string::npos;
            },
            timeout);
    }

    // The trace on standard output from now until GetTrace.
    void captureTrace() {
        ::captureTrace();
        capturing = true;
    }
    std::string GetTrace() {
        capturing = false;
        std::string text = capturedTrace();
        if (HasFailure()) {
            // Failure messages written meanwhile went into the capture too.
            std::fprintf(stderr, "%s", text.c_str());
        }
        return text;
    }

    // Every line is in the trace, in this order (other threads' lines may
    // come between them).
    static testing::AssertionResult inOrder(const std::string& trace,
                                            std::initializer_list<const char*> lines) {
        size_t at = 0;
        for (const char* line : lines) {
            size_t found = trace.find(line, at);
            if (found == std::string::npos) {
                return testing::AssertionFailure() << "missing or out of order: " << line;
            }
            at = found + std::strlen(line);
        }
        return testing::AssertionSuccess();
    }

    static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    uint16_t hubPort = 0;
    StatusBoard board;
    Circuit circuit{circuitBoardReport(board)};
    std::unique_ptr<FakeHost> host;
    std::string taken;
    bool capturing = false;
};
