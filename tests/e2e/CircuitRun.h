#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/ReportedPort.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

// The whole system on loopback: vant (debug mode, its own IPX hub) and the
// bundled host emulator joined to that hub, in a private directory on free
// ports. Callers are raw TCP clients.
class CircuitRun {
  public:
    using Seconds = std::chrono::seconds;

    // `hub`: vant's hub port (0: any free one); the host joins it unless
    // its options name another hub, as a test's relay does. `moreElements`
    // go into vant.conf.xml after the Ipx element; the telnet listener is on
    // `telnetAddress`.
    explicit CircuitRun(const std::vector<std::string>& hostOptions = {}, uint16_t hub = 0,
                        const std::string& moreElements = "",
                        const std::string& telnetAddress = "127.0.0.1") {
        telnetPort = freeTcpPort();
        dir.write("vant.conf.xml",
                  vantConfig(telnetPort, hubElement(hub) + moreElements, 5, telnetAddress));
        vant = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                         dir.path());
        hubPort = reportedHubPort(*vant);
        EXPECT_NE(hubPort, 0) << vant->stdoutText();
        hostArgs = {"--hub", "127.0.0.1:" + std::to_string(hubPort)};
        hostArgs.insert(hostArgs.end(), hostOptions.begin(), hostOptions.end());
        host = std::make_unique<Process>(Process::binary("zelbhost"), hostArgs, dir.path());
    }

    // A new host process on the same hub, after the old one was stopped
    // (with `stopSignal`: SIGTERM withdraws its SAP entry, SIGKILL does not).
    // It joins from a new UDP port, so at a new IPX address.
    void restartHost(int stopSignal = SIGTERM) {
        host->signal(stopSignal);
        host->waitExit(Seconds(20));
        // The new process truncates its output files only once it runs; until
        // then the old host's lines must not be read as the new one's.
        restarts++;
        for (const std::string& path : {host->stdoutPath(), host->stderrPath()}) {
            std::rename(path.c_str(), (path + "." + std::to_string(restarts)).c_str());
        }
        host = std::make_unique<Process>(Process::binary("zelbhost"), hostArgs, dir.path());
    }

    // Both must end cleanly: under a sanitizer, a report ends a process with
    // another status (ThreadSanitizer: 66), and so fails the test.
    ~CircuitRun() {
        if (vant->running()) {
            vant->signal(SIGTERM);
            EXPECT_EQ(vant->waitExit(Seconds(20)), 0) << vant->stderrText();
        }
        if (host->running()) {
            host->signal(SIGTERM);
            EXPECT_EQ(host->waitExit(Seconds(20)), 0) << host->stderrText();
        }
    }

    // True once vant has heard the host's SAP announcement.
    bool hostKnown() { return vant->waitForOutput("SAP: Added Server to List", Seconds(20)); }

    // A caller through to a host line: everything up to and including the
    // host's banner; `connected` gets the line's notice.
    template <typename Client>
    std::string call(Client& client, std::string* connected = nullptr) {
        if (!client.connect(telnetPort, Seconds(10))) {
            return "(no connection)";
        }
        std::string head = client.readUntil("\r\n", Seconds(10));  // offers + greeting
        std::string notice = client.readUntil("\r\n", Seconds(10));
        if (connected) {
            *connected = notice;
        }
        return head + notice + client.readUntil("echoed.\r\n", Seconds(10));
    }

    // Lines of a process's standard output that contain `text`.
    static int count(const std::string& output, const std::string& text) {
        int n = 0;
        for (size_t at = output.find(text); at != std::string::npos;
             at = output.find(text, at + text.size())) {
            n++;
        }
        return n;
    }

    TempDir dir;
    uint16_t telnetPort = 0;
    uint16_t hubPort = 0;
    std::unique_ptr<Process> vant;
    std::unique_ptr<Process> host;
    std::vector<std::string> hostArgs;
    int restarts = 0;
};

// The pattern of the host's send command: byte i is i mod 256.
inline std::string hostPattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++) {
        out[i] = static_cast<char>(i & 0xFF);
    }
    return out;
}

// What a telnet peer puts on the wire for these bytes: 0xFF doubled.
inline std::string telnetEscaped(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 64);
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<uint8_t>(c) == 0xFF) {
            out.push_back(c);
        }
    }
    return out;
}

// CRC-32 as zlib computes it.
inline uint32_t crc32Of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; k++) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

// A call's data both ways through the host's commands: `send down`
// (byte i is i mod 256, 0xFF doubled on the wire) and `sink up` of
// 0xFF-rich bytes, each checked by CRC.
inline void expectBothWays(TcpClient& caller, size_t down, size_t up) {
    caller.send("send " + std::to_string(down) + "\r\n");
    caller.readUntil("[send " + std::to_string(down) + "]\r\n", std::chrono::seconds(10));
    std::string wire = telnetEscaped(hostPattern(down));
    std::string got = caller.readBytes(wire.size(), std::chrono::seconds(60));
    ASSERT_EQ(got.size(), wire.size());
    EXPECT_EQ(crc32Of(got), crc32Of(wire));
    EXPECT_EQ(caller.readUntil("[done]\r\n", std::chrono::seconds(10)), "\r\n[done]\r\n");

    std::string upload(up, '\xFF');
    for (size_t i = 0; i < upload.size(); i += 3) {
        upload[i] = static_cast<char>(i & 0xFF);
    }
    caller.send("sink " + std::to_string(upload.size()) + "\r\n");
    caller.readUntil("]\r\n", std::chrono::seconds(10));
    ASSERT_TRUE(caller.send(telnetEscaped(upload)));
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\n[sink %zu bytes crc32 %08X]\r\n", upload.size(),
                  static_cast<unsigned>(crc32Of(upload)));
    EXPECT_EQ(caller.readUntil("]\r\n", std::chrono::seconds(60)), expected);
}

// `bye` on the host's line: the host hangs up, and the gateway closes the
// caller's connection.
inline void expectByeHangsUp(TcpClient& caller) {
    caller.send("bye\r\n");
    caller.readUntilClosed(std::chrono::seconds(10));
    EXPECT_TRUE(caller.closedByPeer());
}

// Resident memory of a process in KiB (0 when unreadable).
inline long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}
