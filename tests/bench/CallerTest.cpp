// The caller must fail loudly on every kind of damage to what comes back:
// a fake host line on loopback answers one command with a scripted reply.
#include "Caller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFailure.h"
#include "PatternStream.h"
#include "support/Net.h"

namespace {

const std::string kBanner = "\r\nZELB host emulator, line 1.\r\nwhat you type is echoed.\r\n";
const std::string kGatewayHead = "VANT v0.2.8a Connected.\r\nConnected to ZELB line 4\r\n";

// One step of a fake line: once the caller has sent `after` bytes in all,
// the line answers `reply`.
struct Step {
    size_t after;
    std::string reply;
};

// Serves one connection: the banner, then its steps; then it hangs up, so
// that a caller waiting for more fails at once.
class ScriptedLine {
  public:
    ScriptedLine(std::string head, std::vector<Step> steps) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        port = bindLoopback(listener);
        ::listen(listener, 1);
        server = std::thread([this, head, steps] { serve(head, steps); });
    }
    ~ScriptedLine() {
        server.join();
        ::close(listener);
    }

    uint16_t port = 0;

  private:
    void serve(const std::string& head, const std::vector<Step>& steps) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            return;
        }
        int fd = ::accept(listener, nullptr, nullptr);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        size_t got = 0;
        char buffer[4096];
        pollfd in{fd, POLLIN, 0};
        for (const Step& step : steps) {
            while (got<step.after&& ::poll(&in, 1, 10000)> 0) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            ::send(fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    int listener = -1;
    std::thread server;
};

std::string downloadReply(const std::string& body, const std::string& tail = "\r\n[done]\r\n") {
    return "send 1000\r\n[send 1000]\r\n" + body + tail;
}

// What a reply does to the caller: nothing, or a failure naming the fault.
std::string outcome(const std::function<void(Caller&)>& run, const ScriptedLine& line,
                    bool gateway) {
    Caller caller("test caller", gateway);
    try {
        caller.call(line.port);
        run(caller);
    } catch (const BenchFailure& e) {
        return e.what();
    }
    return "";
}

struct Case {
    const char* what;
    std::string reply;
    bool gateway;
    const char* failure;  // empty: the reply is sound
};

TEST(CallerTest, DownloadFailsOnEveryDamagedReply) {
    std::string raw = patternChunk(0, 1000, false);
    std::string changed = raw;
    changed[500] = 'x';
    std::string lost = raw.substr(0, 700) + raw.substr(701);
    const std::vector<Case> cases{
        {"sound, direct", downloadReply(raw), false, ""},
        {"sound, through the gateway", downloadReply(patternChunk(0, 1000, true)), true, ""},
        {"changed byte", downloadReply(changed), false, "download byte 500 of 1000 is 0x78"},
        {"lost byte", downloadReply(lost), false, "download byte 700 of 1000 is 0xBD"},
        {"0xFF not doubled by the gateway", downloadReply(raw), true, "not doubled"},
        {"cut short", downloadReply(raw.substr(0, 999), ""), false, "connection closed"},
        {"wrong trailer", downloadReply(raw, "\r\n[dome]\r\n"), false, "expected"},
    };
    for (const Case& c : cases) {
        ScriptedLine line((c.gateway ? kGatewayHead : "") + kBanner,
                          {{std::string("send 1000\r").size(), c.reply}});
        std::string got = outcome([](Caller& caller) { caller.download(1000); }, line, c.gateway);
        if (*c.failure == '\0') {
            EXPECT_EQ(got, "") << c.what;
        } else {
            EXPECT_NE(got.find(c.failure), std::string::npos) << c.what << ": " << got;
        }
    }
}

TEST(CallerTest, UploadChecksTheHostsCrc) {
    // zlib's CRC-32 of the first 100 pattern bytes, and one bit off it.
    const std::string sound = "\r\n[sink 100 bytes crc32 " + std::string("58C932F5") + "]\r\n";
    const std::string wrong = "\r\n[sink 100 bytes crc32 " + std::string("58C932F4") + "]\r\n";
    for (const auto& [tail, ok] : {std::pair{sound, true}, std::pair{wrong, false}}) {
        const size_t command = std::string("sink 100\r\n").size();
        ScriptedLine line(kBanner,
                          {{command, "sink 100\r\n[sink 100]\r\n"}, {command + 100, tail}});
        std::string got = outcome([](Caller& caller) { caller.upload(100); }, line, false);
        EXPECT_EQ(got.empty(), ok) << got;
    }
}

TEST(CallerTest, GatewayWithoutAHostLineFails) {
    ScriptedLine line(
        "VANT v0.2.8a Connected.\r\n\r\nZELB is currently down.  Please try back "
        "later.\r\n",
        {});
    std::string got = outcome([](Caller&) {}, line, true);
    EXPECT_NE(got.find("connection closed"), std::string::npos) << got;
}

TEST(CallerTest, KeystrokeMustComeBackUnchanged) {
    ScriptedLine line(kBanner, {{1, "4"}});
    std::string got = outcome([](Caller& caller) { caller.keystroke('3'); }, line, false);
    EXPECT_NE(got.find("expected \"3\", got \"4\""), std::string::npos) << got;
}

}  // namespace
