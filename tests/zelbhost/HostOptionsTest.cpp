/*
 * Runs command lines through the option parser and checks either the resulting network settings or
 * a fragment of the error text. A table covers single calls, each on fresh options; two further
 * calls share one options object, to show what a later parse does to the settings of an earlier
 * one.
 */
#include "HostOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the arguments by value, since argv points into these strings and they must last until the
// parser returns.
bool parse(std::vector<std::string> args, HostOptions& options, std::string& error) {
    // Goes in before any pointer is taken: inserting moves the strings, which would leave earlier
    // pointers dangling.
    args.insert(args.begin(), "zelbhost");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    return HostOptions::parse(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptions, JoinsAnEthernetInTheFramingAndNetworkAsked) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        // Compared only when the parse succeeds; nullopt there means that no framing was asked
        // for.
        std::optional<Framing> framing;
        const char* errorPart;
    } cases[] = {
        {{"--ethernet", "eth1"}, true, std::nullopt, ""},
        {{"--ethernet", "eth1", "--framing", "802.3"}, true, Framing::Raw8023, ""},
        {{"--framing", "snap", "--ethernet", "eth1", "--network", "0000BEEF"},
         true,
         Framing::Snap,
         ""},
        {{"--ethernet", "eth1", "--framing", "token-ring"}, false, {}, "--framing takes"},
        {{"--ethernet", "eth1", "--network", "12"}, false, {}, "--network takes"},
        {{"--ethernet"}, false, {}, "missing value"},
    };
    for (const Case& c : cases) {
        HostOptions options;
        std::string error;
        EXPECT_EQ(parse(c.args, options, error), c.ok) << c.args[0] << " " << error;
        if (c.ok) {
            EXPECT_EQ(options.network.mode, NetworkSettings::Mode::Ethernet);
            EXPECT_EQ(options.network.interfaceName, "eth1");
            EXPECT_EQ(options.network.framing, c.framing);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
    HostOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--ethernet", "eth1", "--network", "0x0000beef"}, options, error));
    EXPECT_TRUE(options.network.networkSet);
    // The number is stored high byte first: 0x0000beef gives 00 00 BE EF, so BE is at index 2.
    EXPECT_EQ(options.network.network[2], 0xBE);
    EXPECT_EQ(options.network.network[3], 0xEF);
    // Deliberately the same options, still holding eth1 from the call above.
    ASSERT_TRUE(parse({"--serve-hub", "127.0.0.1:2130"}, options, error));
    EXPECT_EQ(options.network.mode, NetworkSettings::Mode::Hub) << "the last network option wins";
    EXPECT_EQ(options.network.interfaceName, "") << "and leaves no bridge behind";
}

}  // namespace
