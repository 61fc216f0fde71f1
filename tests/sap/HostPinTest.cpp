/*
 * Checks how a pinned host's network and node are read from hexadecimal text, two digits a byte.
 * One test compares the parsed bytes; the other runs refused spellings and expects an error
 * message and an untouched socket.
 */
#include "sap/HostPin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HostPinTest, ReadsNetworkAndNodeInHexadecimal) {
    IpxAddress pin;
    std::string error;
    ASSERT_TRUE(HostPin::fromAttributes(nullptr, "7F0000011f90", pin, error)) << error;
    const uint8_t node[6] = {0x7F, 0x00, 0x00, 0x01, 0x1F, 0x90};
    EXPECT_EQ(std::memcmp(pin.node, node, 6), 0);
    EXPECT_EQ(std::memcmp(pin.network, "\0\0\0\0", 4), 0) << "the tunnel's network";
    ASSERT_TRUE(HostPin::fromAttributes("0A0B0C0D", "020000000001", pin, error)) << error;
    const uint8_t network[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(std::memcmp(pin.network, network, 4), 0);
}

TEST(HostPinTest, RefusesWhatIsNotOneNode) {
    struct Case {
        const char* network;
        const char* node;
    };
    // The node needs exactly 12 digits and the network, when given, exactly 8; a node of all zeros
    // or all FF is refused although well formed.
    const Case cases[] = {
        {nullptr, nullptr},           {nullptr, ""},
        {nullptr, "7F0000011F9"},     {nullptr, "7F0000011F900"},
        {nullptr, "7F00000G1F90"},    {nullptr, "000000000000"},
        {nullptr, "FFFFFFFFFFFF"},    {"0000000", "7F0000011F90"},
        {"0000000x", "7F0000011F90"}, {"000000000", "7F0000011F90"},
    };
    for (const Case& c : cases) {
        IpxAddress pin;
        // A nonzero marker, so that a refused call which clears the pin is noticed.
        pin.socket = 7;
        std::string error;
        EXPECT_FALSE(HostPin::fromAttributes(c.network, c.node, pin, error))
            << (c.network ? c.network : "-") << " " << (c.node ? c.node : "-");
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(pin.socket, 7) << "unchanged";
    }
}

}  // namespace
