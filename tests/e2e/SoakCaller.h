#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/CircuitRun.h"
#include "support/Net.h"

// One telnet caller of the fault and load tests, talking to the bundled
// host's commands. Every exchange checks what came back byte for byte and
// returns "" when all was right, else what went wrong (so callers on many
// threads can report without asserting off the main thread).
class SoakCaller {
  public:
    using Seconds = std::chrono::seconds;

    static constexpr const char* kBusy =
        "ZELB is currently busy, please call back again later.\r\n";

    // Through to a host line; `line` gets its number.
    std::string connect(CircuitRun& run, int* line = nullptr) {
        std::string notice;
        auto started = std::chrono::steady_clock::now();
        std::string all = run.call(client, &notice);
        int n = 0;
        if (std::sscanf(notice.c_str(), "Connected to ZELB line %d", &n) != 1 ||
            all.find("echoed.\r\n") == std::string::npos) {
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            return "no line after " + std::to_string(took.count()) + " ms" +
                   (client.closedByPeer() ? " (hung up)" : "") + ": " + printable(all);
        }
        if (line) {
            *line = n;
        }
        return "";
    }

    // `ff n`: n bytes 0xFF from the host, doubled on the telnet wire.
    std::string ffFromHost(size_t n) {
        std::string head = "[ff " + std::to_string(n) + "]\r\n";
        client.send("ff " + std::to_string(n) + "\r\n");
        std::string got = client.readUntil(head, timeout);
        if (got.find(head) == std::string::npos) {
            return "no ff header: " + printable(got);
        }
        std::string bytes = client.readBytes(2 * n, timeout);
        if (bytes != std::string(2 * n, '\xFF')) {
            return "ff bytes wrong or short: " + std::to_string(bytes.size()) + " of " +
                   std::to_string(2 * n);
        }
        return expectExactly("\r\n[done]\r\n");
    }

    // `sink`: the caller's bytes (0xFF among them, doubled on the wire) as
    // the host's CRC-32 of what reached it.
    std::string sinkToHost(const std::string& data) {
        std::string head = "[sink " + std::to_string(data.size()) + "]\r\n";
        client.send("sink " + std::to_string(data.size()) + "\r\n");
        std::string got = client.readUntil(head, timeout);
        if (got.find(head) == std::string::npos) {
            return "no sink header: " + printable(got);
        }
        client.send(telnetEscaped(data));
        char expected[80];
        std::snprintf(expected, sizeof expected, "\r\n[sink %zu bytes crc32 %08X]\r\n", data.size(),
                      static_cast<unsigned>(crc32Of(data)));
        return expectExactly(expected);
    }

    // Hangs up with a FIN.
    void hangUp() { client.close(); }

    // Bytes with 0xFF every few, and the rest varied by `seed`.
    static std::string ffRichData(size_t n, unsigned seed) {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; i++) {
            out[i] = i % 5 == 0 ? '\xFF' : static_cast<char>((i * 7 + seed) & 0xFF);
        }
        return out;
    }

    static std::string printable(const std::string& bytes) {
        std::string out;
        for (char c : bytes.substr(0, 200)) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 32 && u < 127) {
                out.push_back(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            }
        }
        return out;
    }

    TcpClient client;
    // Generous: sanitizer builds of 97 sessions on one machine are slow.
    std::chrono::milliseconds timeout = Seconds(60);

  private:
    std::string expectExactly(const std::string& text) {
        std::string got = client.readBytes(text.size(), timeout);
        return got == text ? "" : "expected " + printable(text) + ", got " + printable(got);
    }
};
