// The AF_PACKET socket on a veth LAN of the test's own (root only): its
// node is the interface's address, the kernel filter passes only what may
// be IPX, and what we send is not heard back.
#include "ipxnet/EthernetSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/VethLan.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frameOfType(uint16_t type, uint8_t mark) {
    Bytes frame(60, mark);
    std::memset(frame.data(), 0xFF, 6);
    const uint8_t from[6] = {0x02, 0x16, 0, 0, 0, 0x02};
    std::memcpy(frame.data() + 6, from, 6);
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    return frame;
}

// The next frame the socket hands over, waiting a while for it.
Bytes next(EthernetSocket& socket) {
    Bytes buffer(1514);
    long n = 0;
    eventually([&] {
        bool truncated = false;
        socket.wait(10);
        n = socket.receive(buffer.data(), buffer.size(), truncated);
        return n != 0;
    });
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

TEST(EthernetSocket, HearsOnlyWhatMayBeIpxAndNotItsOwnFrames) {
    VethLan lan;
    if (!lan.ready()) {
        GTEST_SKIP() << "no test LAN: " << lan.why();
    }
    EthernetSocket station;
    EthernetSocket other;
    std::string error;
    ASSERT_TRUE(lan.within(0, [&] { station.open(lan.interface(0), error); })) << error;
    ASSERT_TRUE(lan.within(1, [&] { other.open(lan.interface(1), error); })) << error;
    ASSERT_TRUE(station.isOpen() && other.isOpen()) << error;
    EXPECT_EQ(Bytes(station.mac(), station.mac() + 6), (Bytes{0x02, 0x16, 0, 0, 0, 0x01}));

    // IPv4, ARP and a type just past the 802.3 lengths are filtered out in
    // the kernel; our own frame is not heard back.
    ASSERT_EQ(other.send(frameOfType(0x0800, 1).data(), 60), 60);
    ASSERT_EQ(other.send(frameOfType(0x0806, 2).data(), 60), 60);
    ASSERT_EQ(other.send(frameOfType(0x05DD, 3).data(), 60), 60);
    ASSERT_EQ(station.send(frameOfType(0x8137, 4).data(), 60), 60);
    ASSERT_EQ(other.send(frameOfType(0x8137, 5).data(), 60), 60);
    ASSERT_EQ(other.send(frameOfType(46, 6).data(), 60), 60);
    Bytes first = next(station);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(first[14], 5) << "the first frame through is the IPX one";
    Bytes second = next(station);
    ASSERT_EQ(second.size(), 60u);
    EXPECT_EQ(second[14], 6) << "802.3 frames pass too";
    Bytes mine = next(other);
    ASSERT_EQ(mine.size(), 60u);
    EXPECT_EQ(mine[14], 4) << "the other station hears ours";
}

// The interface's promiscuity count (packet sockets' requests included,
// which its PROMISC flag does not show), or -1.
int promiscuity(const VethLan& lan, int station) {
    std::string command =
        "/usr/sbin/ip -n " + lan.space(station) + " -d -o link show dev " + lan.interface(station);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string out;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        out += chunk;
    }
    ::pclose(pipe);
    size_t at = out.find("promiscuity ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 12);
}

// The group addresses the station's interface passes, as the kernel lists
// them for that namespace.
std::string groups(const VethLan& lan, int station) {
    std::string text;
    lan.within(station, [&] {
        std::ifstream file("/proc/thread-self/net/dev_mcast");
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
    });
    return text;
}

// A bridged client's node that is a group address to the card (from
// 127.0.0.1) is joined as one: the filter passes it and the interface does
// not go promiscuous. That last resort is the socket's own, and ends with
// it.
TEST(EthernetSocket, JoinsANodeWithoutGoingPromiscuousUntilAskedTo) {
    VethLan lan;
    if (!lan.ready()) {
        GTEST_SKIP() << "no test LAN: " << lan.why();
    }
    const uint8_t client[6] = {0x7F, 0x00, 0x00, 0x01, 0x12, 0x34};
    const std::string listed = "7f0000011234";
    auto station = std::make_unique<EthernetSocket>();
    std::string error;
    ASSERT_TRUE(lan.within(0, [&] { station->open(lan.interface(0), error); })) << error;
    ASSERT_TRUE(station->isOpen()) << error;
    ASSERT_EQ(promiscuity(lan, 0), 0);
    EXPECT_EQ(groups(lan, 0).find(listed), std::string::npos);

    ASSERT_TRUE(station->join(client));
    EXPECT_NE(groups(lan, 0).find(listed), std::string::npos) << groups(lan, 0);
    EXPECT_EQ(promiscuity(lan, 0), 0);
    station->leave(client);
    EXPECT_EQ(groups(lan, 0).find(listed), std::string::npos) << groups(lan, 0);

    ASSERT_TRUE(station->promiscuous());
    EXPECT_EQ(promiscuity(lan, 0), 1);
    station.reset();
    EXPECT_EQ(promiscuity(lan, 0), 0) << "closing the socket undoes it";
}

TEST(EthernetSocket, RefusesWhatIsNoEthernet) {
    EthernetSocket socket;
    std::string error;
    EXPECT_EQ(socket.open("", error), -1);
    EXPECT_NE(error.find("not an interface name"), std::string::npos) << error;
    if (::geteuid() != 0) {
        EXPECT_EQ(socket.open("lo", error), -1);
        EXPECT_NE(error.find("CAP_NET_RAW"), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(socket.open("lo", error), -1);
    EXPECT_NE(error.find("not an Ethernet interface"), std::string::npos) << error;
    EXPECT_FALSE(socket.isOpen());
}

}  // namespace
