/*
 * Checks how the optional text attributes for a hub's limits become numbers. Both tests feed a
 * table of attribute triples to NetworkSettings::limitsFromAttributes, where a null pointer stands
 * for an absent attribute; one table holds accepted values, the other refused ones. Each row
 * starts with fresh limits and an empty error, so no row depends on the one before.
 */
#include "ipxnet/NetworkSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NetworkSettingsTest, HubLimitsComeFromTheIpxElementOrTheirDefaults) {
    struct Case {
        const char* perIp;
        const char* rate;
        const char* burst;
        size_t clientsPerIp;
        double rateWanted;
        double burstWanted;
    };
    // With no burst given, the burst is twice the rate but at least 1: a rate of 50 gives 100, and
    // a rate of 0 gives 1.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 64, 500, 1000}, {"4", nullptr, nullptr, 4, 500, 1000},
        {nullptr, "50", nullptr, 64, 50, 100},      {nullptr, "50", "7", 64, 50, 7},
        {nullptr, "0", nullptr, 64, 0, 1},          {"1024", nullptr, "1", 1024, 500, 1},
    };
    for (const Case& c : cases) {
        HubLimits limits;
        std::string error;
        ASSERT_TRUE(NetworkSettings::limitsFromAttributes(c.perIp, c.rate, c.burst, limits, error))
            << error;
        EXPECT_EQ(limits.clientsPerIp, c.clientsPerIp);
        EXPECT_EQ(limits.broadcastsPerSecond, c.rateWanted);
        EXPECT_EQ(limits.broadcastBurst, c.burstWanted);
    }
}

TEST(NetworkSettingsTest, HubLimitsOutOfRangeAreRefusedAndLeaveTheDefaults) {
    struct Case {
        const char* perIp;
        const char* rate;
        const char* burst;
        const char* error;
    };
    // An empty string is refused, whereas a null pointer selects the default.
    const Case cases[] = {
        {"0", nullptr, nullptr, "IPX: Ipx ClientsPerIp \"0\" is not a number from 1 to 1024"},
        {"1025", nullptr, nullptr, "IPX: Ipx ClientsPerIp \"1025\" is not a number from 1 to 1024"},
        {"", nullptr, nullptr, "IPX: Ipx ClientsPerIp \"\" is not a number from 1 to 1024"},
        {nullptr, "-5", nullptr, "IPX: Ipx BroadcastRate \"-5\" is not a number from 0 to 1000000"},
        {nullptr, "many", nullptr,
         "IPX: Ipx BroadcastRate \"many\" is not a number from 0 to 1000000"},
        {nullptr, nullptr, "0", "IPX: Ipx BroadcastBurst \"0\" is not a number from 1 to 2000000"},
        {nullptr, "10", "99999999999999999999",
         "IPX: Ipx BroadcastBurst \"99999999999999999999\" is not a number from 1 to 2000000"},
    };
    for (const Case& c : cases) {
        HubLimits limits;
        std::string error;
        EXPECT_FALSE(
            NetworkSettings::limitsFromAttributes(c.perIp, c.rate, c.burst, limits, error));
        EXPECT_EQ(error, c.error);
        // The last row has a valid rate of 10 and a bad burst, so the rate must not be stored
        // before the burst has passed.
        EXPECT_EQ(limits.broadcastsPerSecond, HubLimits{}.broadcastsPerSecond);
    }
}

}  // namespace
