/*
 * Checks who may call, from the text of an address or a setting to the verdict on a call. The
 * caller helper turns address text into the CallerAddress that the range lists, the network limit
 * and the policy all take. A policy is first configured, then count is run once for each call
 * already up to fill a Load, whose two numbers go to judge, and busyReason explains a Busy verdict
 * from the same Load. Most checks are tables of cases, where a null setting stands for one that
 * was not given.
 */
#include "telnet/CallerPolicy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "core/AddressRangeList.h"
#include "core/CallerAddress.h"
#include "telnet/NetworkLimit.h"

namespace {

// A caller's address as an accepted socket reports it.
CallerAddress caller(const char* text) {
    // Large enough and aligned for either family, and zeroed, so the fields not set below hold no
    // stray values.
    sockaddr_storage storage{};
    if (std::string(text).find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text, &v4->sin_addr), 1) << text;
    }
    auto address = CallerAddress::of(reinterpret_cast<const sockaddr*>(&storage));
    EXPECT_TRUE(address) << text;
    // EXPECT_TRUE does not stop the helper, and the ASSERT macros cannot be used in a function
    // that returns a value. A failed conversion is thus recorded and a default address returned,
    // rather than an empty optional being read.
    return address.value_or(CallerAddress{});
}

TEST(CallerAddressTest, BothFamiliesInOneFormAndShownInTheirOwn) {
    EXPECT_EQ(caller("192.0.2.7").text(), "192.0.2.7");
    EXPECT_TRUE(caller("192.0.2.7").isIpv4());
    // A dual-stack listener reports an IPv4 caller as IPv4-mapped IPv6.
    EXPECT_EQ(caller("::ffff:192.0.2.7"), caller("192.0.2.7"));
    // The mapped form is not kept for display either: a caller on a dual-stack listener reads like
    // one on an IPv4 listener.
    EXPECT_EQ(caller("::ffff:192.0.2.7").text(), "192.0.2.7");
    EXPECT_EQ(caller("2001:db8::1").text(), "2001:db8::1");
    EXPECT_FALSE(caller("2001:db8::1").isIpv4());
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    // The family field alone decides here: neither a local socket's address nor a null pointer
    // gives an address, which callers see as an empty optional.
    EXPECT_FALSE(CallerAddress::of(&unix));
    EXPECT_FALSE(CallerAddress::of(nullptr));
}

TEST(AddressRangeListTest, MatchesIpv4AndIpv6Ranges) {
    AddressRangeList list;
    std::string error;
    ASSERT_TRUE(list.parse("10.0.0.0/8, 192.0.2.7  2001:db8::/32\t::1 172.16.5.9/12", error));
    struct Case {
        const char* address;
        bool inside;
    };
    // The cases sit on both sides of a range's edge where they can, since a prefix compared one
    // bit too long or too short shows only there. The last, ::a00:1, ends in the bits of 10.0.0.1.
    const Case cases[] = {
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"9.255.255.255", false},
        {"192.0.2.7", true},
        {"192.0.2.8", false},
        {"2001:db8::", true},
        {"2001:db8:ffff::1", true},
        {"2001:db9::", false},
        {"::1", true},
        {"::2", false},
        {"172.31.0.1", true},
        {"172.32.0.1", false},
        {"::ffff:10.1.2.3", true},
        // An IPv4 range is not an IPv6 one of the same bits.
        {"::a00:1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.contains(caller(c.address)), c.inside) << c.address;
    }
}

TEST(AddressRangeListTest, RefusesWhatIsNotARangeAndKeepsTheListAsItWas) {
    const char* bad[] = {"10.0.0.0/33", "10.1",     "1.2.3.4.5", "10.0.0.0/",   "10.0.0.0/8x",
                         "::1/129",     "2001:db8", "example",   "10.0.0.0/-1", "/8"};
    for (const char* text : bad) {
        AddressRangeList list;
        std::string error;
        ASSERT_TRUE(list.parse("192.0.2.0/24", error));
        EXPECT_FALSE(list.parse(std::string("10.9.9.9 ") + text, error)) << text;
        // The error is the offending word alone; the policy's messages put it in quotes after the
        // name of the setting.
        EXPECT_EQ(error, text);
        EXPECT_FALSE(list.contains(caller("10.9.9.9"))) << "nothing of a bad list is taken";
        EXPECT_TRUE(list.contains(caller("192.0.2.1")));
    }
    AddressRangeList all;
    std::string error;
    // A prefix of 0 takes in a whole family, but just that family, so it needs both ranges to
    // cover everybody.
    ASSERT_TRUE(all.parse("0.0.0.0/0 ::/0", error));
    EXPECT_TRUE(all.contains(caller("203.0.113.1")));
    EXPECT_TRUE(all.contains(caller("2001:db8::1")));
}

TEST(CallerPolicyTest, DenyWinsAllowLimitsAndTheCallLimitCountsPerAddress) {
    using Verdict = CallerPolicy::Verdict;
    struct Case {
        const char* allow;
        const char* deny;
        const char* max;
        const char* address;
        int callsNow;
        Verdict verdict;
    };
    // callsNow leaves out the call being judged: with a limit of 2, one call already up admits a
    // second, and two make the next Busy. A limit of 0 means none, hence 900 calls pass. In the
    // last row both the deny list and the limit apply, and Denied wins.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "203.0.113.1", 500, Verdict::Admit},
        {nullptr, "203.0.113.0/24", nullptr, "203.0.113.1", 0, Verdict::Denied},
        {nullptr, "203.0.113.0/24", nullptr, "203.0.114.1", 0, Verdict::Admit},
        {"10.0.0.0/8", nullptr, nullptr, "203.0.113.1", 0, Verdict::Denied},
        {"10.0.0.0/8", nullptr, nullptr, "10.1.1.1", 0, Verdict::Admit},
        {"10.0.0.0/8", "10.6.6.6", nullptr, "10.6.6.6", 0, Verdict::Denied},
        {"2001:db8::/32", nullptr, nullptr, "2001:db8::5", 0, Verdict::Admit},
        {nullptr, "2001:db8::/32", nullptr, "2001:db8::5", 0, Verdict::Denied},
        {nullptr, nullptr, "2", "203.0.113.1", 1, Verdict::Admit},
        {nullptr, nullptr, "2", "203.0.113.1", 2, Verdict::Busy},
        {nullptr, nullptr, "0", "203.0.113.1", 900, Verdict::Admit},
        {nullptr, "203.0.113.1", "2", "203.0.113.1", 5, Verdict::Denied},
    };
    for (const Case& c : cases) {
        CallerPolicy policy;
        std::string error;
        ASSERT_TRUE(policy.configure(c.allow, c.deny, c.max, error)) << error;
        CallerAddress address = caller(c.address);
        // judge takes a pointer because a caller may have no usable address, as tested below. The
        // casts let a failure print the verdicts as plain numbers.
        EXPECT_EQ(static_cast<int>(policy.judge(&address, c.callsNow)), static_cast<int>(c.verdict))
            << (c.allow ? c.allow : "-") << " / " << (c.deny ? c.deny : "-") << " / "
            << (c.max ? c.max : "-") << " / " << c.address << " with " << c.callsNow;
    }
    // A caller of neither family: let through only when no list is set.
    CallerPolicy open, listed;
    std::string error;
    // A deny list is enough to shut out a caller without an address, since nothing can show that
    // the caller is not on it.
    ASSERT_TRUE(listed.configure(nullptr, "10.0.0.0/8", nullptr, error));
    EXPECT_EQ(open.judge(nullptr, 0), Verdict::Admit);
    EXPECT_EQ(listed.judge(nullptr, 0), Verdict::Denied);
}

TEST(NetworkLimitTest, AddressesShareANetworkByTheirFamilysPrefix) {
    struct Case {
        const char* prefix4;
        const char* prefix6;
        const char* a;
        const char* b;
        bool same;
        const char* networkOfA;
    };
    // Without prefixes a network is a /24 or a /64. Under /22 the third number counts by its upper
    // six bits: 100 to 103 share them and 104 does not. The network's text has the remaining bits
    // cleared, so 2001:db8:1:2::1 under /48 reads 2001:db8:1::/48.
    const Case cases[] = {
        {nullptr, nullptr, "192.0.2.7", "192.0.2.200", true, "192.0.2.0/24"},
        {nullptr, nullptr, "192.0.2.7", "192.0.3.7", false, "192.0.2.0/24"},
        {"16", nullptr, "192.0.2.7", "192.0.3.7", true, "192.0.0.0/16"},
        {"22", nullptr, "198.51.100.1", "198.51.103.255", true, "198.51.100.0/22"},
        {"22", nullptr, "198.51.100.1", "198.51.104.0", false, "198.51.100.0/22"},
        {"32", nullptr, "192.0.2.7", "192.0.2.8", false, "192.0.2.7/32"},
        {"0", nullptr, "192.0.2.7", "203.0.113.1", true, "0.0.0.0/0"},
        {nullptr, nullptr, "2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true, "2001:db8:1:2::/64"},
        {nullptr, nullptr, "2001:db8:1:2::1", "2001:db8:1:3::1", false, "2001:db8:1:2::/64"},
        {nullptr, "48", "2001:db8:1:2::1", "2001:db8:1:ff::1", true, "2001:db8:1::/48"},
        {nullptr, "127", "2001:db8::2", "2001:db8::3", true, "2001:db8::2/127"},
        // Families never share a network, not even under /0; an IPv4
        // caller of a dual-stack listener is an IPv4 caller.
        {"0", "0", "192.0.2.7", "2001:db8::1", false, "0.0.0.0/0"},
        {"0", "0", "::ffff:192.0.2.7", "::1", false, "0.0.0.0/0"},
        {nullptr, nullptr, "::ffff:192.0.2.7", "192.0.2.99", true, "192.0.2.0/24"},
    };
    for (const Case& c : cases) {
        NetworkLimit limit;
        std::string error;
        ASSERT_TRUE(limit.configure("8", c.prefix4, c.prefix6, error)) << error;
        EXPECT_EQ(limit.sameNetwork(caller(c.a), caller(c.b)), c.same) << c.a << " " << c.b;
        // Asked both ways round, because the answer must not depend on which caller came first.
        EXPECT_EQ(limit.sameNetwork(caller(c.b), caller(c.a)), c.same) << c.b << " " << c.a;
        EXPECT_EQ(limit.networkText(caller(c.a)), c.networkOfA) << c.a;
    }
}

// The network's calls are counted as the address's are, and refused the
// same way, with a reason that names the limit that was reached.
TEST(CallerPolicyTest, TheNetworkLimitCountsCallsOfEveryAddressInIt) {
    using Verdict = CallerPolicy::Verdict;
    CallerPolicy policy;
    std::string error;
    ASSERT_TRUE(policy.configure(nullptr, nullptr, "2", error));
    ASSERT_TRUE(policy.configureNetworks("3", "24", "64", error)) << error;
    EXPECT_TRUE(policy.limitsCalls());
    const CallerAddress newcomer = caller("192.0.2.9");
    CallerPolicy::Load load;
    // The first two share the newcomer's /24, the third is in the next one and the last is of the
    // other family. None has the newcomer's own address, so the counts become 0 and 2.
    for (const char* onCall : {"192.0.2.1", "192.0.2.2", "192.0.3.9", "2001:db8::9"}) {
        policy.count(newcomer, caller(onCall), load);
    }
    EXPECT_EQ(load.fromAddress, 0);
    EXPECT_EQ(load.fromNetwork, 2);
    EXPECT_EQ(policy.judge(&newcomer, load.fromAddress, load.fromNetwork), Verdict::Admit);
    // count adds to the Load it is given, so a fresh count needs a fresh Load. A call from the
    // newcomer's own address raises both numbers, to 1 and 3: the network's limit of 3 is reached
    // while the address is still below its 2.
    policy.count(newcomer, caller("192.0.2.9"), load);
    EXPECT_EQ(load.fromAddress, 1);
    EXPECT_EQ(load.fromNetwork, 3);
    EXPECT_EQ(policy.judge(&newcomer, load.fromAddress, load.fromNetwork), Verdict::Busy);
    EXPECT_EQ(policy.busyReason(newcomer, load), "3 calls from its network 192.0.2.0/24 already");
    // Now both limits are reached, with 2 calls from the address and 4 from the network.
    policy.count(newcomer, caller("192.0.2.9"), load);
    EXPECT_EQ(policy.busyReason(newcomer, load), "2 calls from that address already")
        << "the address's own limit is told first";

    // Off without MaxPerNetwork, prefixes or not; setting the lists later
    // keeps the network limit.
    CallerPolicy open;
    ASSERT_TRUE(open.configureNetworks(nullptr, "16", "48", error));
    EXPECT_FALSE(open.limitsCalls());
    EXPECT_EQ(open.judge(&newcomer, 0, 900), Verdict::Admit);
    ASSERT_TRUE(policy.configure(nullptr, "10.0.0.0/8", nullptr, error));
    EXPECT_EQ(policy.judge(&newcomer, 0, 3), Verdict::Busy);
}

TEST(CallerPolicyTest, AConfigurationThatDoesNotParseIsRefusedWhole) {
    struct Case {
        const char* allow;
        const char* deny;
        const char* max;
        const char* error;
    };
    // A bad list is reported by the one word that failed, a bad number by its whole value, as in
    // "4 calls".
    const Case cases[] = {
        {"10.0.0.0/8 nonsense", nullptr, nullptr,
         "Telnet: Callers Allow range \"nonsense\" is not an IPv4 or IPv6 range"},
        {nullptr, "::1/200", nullptr,
         "Telnet: Callers Deny range \"::1/200\" is not an IPv4 or IPv6 range"},
        {nullptr, nullptr, "-1",
         "Telnet: Callers MaxPerAddress \"-1\" is not a number from 0 to 65535"},
        {nullptr, nullptr, "4 calls",
         "Telnet: Callers MaxPerAddress \"4 calls\" is not a number from 0 to 65535"},
    };
    for (const Case& c : cases) {
        CallerPolicy policy;
        std::string error;
        EXPECT_FALSE(policy.configure(c.allow, c.deny, c.max, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(policy.limitsCalls()) << "unchanged";
    }
    struct NetworkCase {
        const char* max;
        const char* prefix4;
        const char* prefix6;
        const char* error;
    };
    // An empty prefix is refused, unlike a null one, which takes the default. Prefixes are bare
    // numbers here, without the slash that ranges have.
    const NetworkCase networkCases[] = {
        {"x", nullptr, nullptr,
         "Telnet: Callers MaxPerNetwork \"x\" is not a number from 0 to 65535"},
        {"65536", nullptr, nullptr,
         "Telnet: Callers MaxPerNetwork \"65536\" is not a number from 0 to 65535"},
        {"8", "33", nullptr, "Telnet: Callers Prefix4 \"33\" is not a number from 0 to 32"},
        {"8", "/24", nullptr, "Telnet: Callers Prefix4 \"/24\" is not a number from 0 to 32"},
        {"8", nullptr, "129", "Telnet: Callers Prefix6 \"129\" is not a number from 0 to 128"},
        {"8", nullptr, "", "Telnet: Callers Prefix6 \"\" is not a number from 0 to 128"},
    };
    for (const NetworkCase& c : networkCases) {
        CallerPolicy policy;
        std::string error;
        EXPECT_FALSE(policy.configureNetworks(c.max, c.prefix4, c.prefix6, error));
        EXPECT_EQ(error, c.error);
        // In the rows with a good limit of 8 and a bad prefix, this shows that the limit is not
        // taken over before the prefixes have passed too.
        EXPECT_FALSE(policy.limitsCalls()) << "unchanged";
    }
}

}  // namespace
