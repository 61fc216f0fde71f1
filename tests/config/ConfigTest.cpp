/*
 * Exercises Config through real files: a case writes XML into a temporary directory, loads it, and
 * compares the settings read back, the text on standard error or the tree itself.
 * startupSettings() gathers the start-up values into one comparable Settings, which most of the
 * load tests check against literals or kDefaults. Tests of reloading and of what a failed load
 * leaves behind share the fixture's Config, while the tables of good and broken files build a new
 * one per case. The last test needs no file, as it calls the number conversion directly.
 */
#include "config/Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// What the start-up reads, in the order it reads it.
struct Settings {
    std::string file;
    int level;
    std::string ip;  // "(absent)" when no default and no attribute
    int port;

    // Defaulted, so a field added to Settings is compared without further work here.
    bool operator==(const Settings&) const = default;
};

// GoogleTest prints a Settings through this when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "{" << s.file << ", " << s.level << ", " << s.ip << ", " << s.port << "}";
}

Settings startupSettings(const Config& config) {
    Config::LogSettings log = config.getLogSettings();
    // The null default tells a missing IP from an empty one. It must be replaced before it reaches
    // the std::string, which can't be built from a null pointer.
    const char* ip = config.getServerString("Telnet", "IP", nullptr);
    return Settings{log.file, log.level, ip ? ip : "(absent)",
                    config.getServerInt("Telnet", "Port", 23)};
}

class ConfigTest : public testing::Test {
  protected:
    // Loads `xml` from a file of the default name; returns load's result and
    // leaves what went to standard error in `errors`.
    int load(const std::string& xml) {
        dir.write(Config::kFileName, xml);
        // GoogleTest allows one standard error capture at a time, so this one is closed again
        // before load() returns, whether or not the file parsed.
        testing::internal::CaptureStderr();
        int result = config.load(dir.file(Config::kFileName).c_str());
        errors = testing::internal::GetCapturedStderr();
        return result;
    }

    TempDir dir;
    Config config;
    std::string errors;
};

// The 23 is the fallback startupSettings() passes in; the file name and level are what
// getLogSettings() gives without a Log element.
const Settings kDefaults{"vant.log", 4, "(absent)", 23};

TEST_F(ConfigTest, WellFormedFilesGiveTheirSettingsOrTheDefaults) {
    struct Case {
        const char* what;
        const char* xml;
        Settings want;
    };
    // A default stands in only for an absent attribute: Port="" gives 0, not 23. Nor does a search
    // go on to the next element for a missing attribute, so the first Telnet server without a Port
    // gives 23 although the second has 2323. Attribute normalisation turns a literal tab into a
    // space: " \t-12x" reaches the conversion as two spaces and "-12x", which reads as -12.
    const std::vector<Case> cases{
        {"only the document element", "<Vant/>", kDefaults},
        {"complete",
         "<?xml version=\"1.0\"?>\n<Any>\n  <Log File=\"x.log\" Level=\"5\"/>\n"
         "  <Server Type=\"Telnet\" IP=\"127.0.0.1\" Port=\"2323\"/>\n</Any>\n",
         {"x.log", 5, "127.0.0.1", 2323}},
        {"Log not a direct child", "<V><Inner><Log File=\"deep\" Level=\"1\"/></Inner></V>",
         kDefaults},
        {"only the first Log counts",
         "<V><Log File=\"a\"/><Log Level=\"2\"/></V>",
         {"a", 4, "(absent)", 23}},
        {"element text is not a value", "<V><Log>vant2.log</Log></V>", kDefaults},
        {"Type compares case-sensitively and must be present",
         "<V><Server Type=\"telnet\" Port=\"1\"/><Server Port=\"2\"/>"
         "<Server Type=\"Ipx\" Port=\"3\"/><Server Type=\"Telnet\" Port=\"4\"/></V>",
         {"vant.log", 4, "(absent)", 4}},
        {"the first Telnet server ends the search",
         "<V><Server Type=\"Telnet\" IP=\"10.0.0.1\"/><Server Type=\"Telnet\" Port=\"2323\"/></V>",
         {"vant.log", 4, "10.0.0.1", 23}},
        {"Server elements need not be adjacent",
         "<V><Server Type=\"A\"/><Log Level=\"3\"/><Other/><Server Type=\"Telnet\" "
         "Port=\"99\"/></V>",
         {"vant.log", 3, "(absent)", 99}},
        {"atoi-style numbers",
         "<V><Log Level=\"5abc\"/><Server Type=\"Telnet\" Port=\" \t-12x\"/></V>",
         {"vant.log", 5, "(absent)", -12}},
        {"no digits give 0",
         "<V><Log Level=\"abc\"/><Server Type=\"Telnet\" Port=\"\"/></V>",
         {"vant.log", 0, "(absent)", 0}},
        {"references replaced, attributes normalised",
         "<V><Log File=\"a&amp;b&#x41;\tc\"/></V>",
         {"a&bA c", 4, "(absent)", 23}},
        {"comments, PIs and a doctype pass unseen",
         "<?xml version=\"1.0\"?><!DOCTYPE V><!-- <Log File=\"no\"/> --><V><?pi x?>"
         "<Log File=\"yes\"/></V>",
         {"yes", 4, "(absent)", 23}},
    };
    for (const Case& c : cases) {
        // A new Config per case, so no result can come from the tree of the case before.
        Config fresh;
        dir.write(Config::kFileName, c.xml);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fresh.load(dir.file(Config::kFileName).c_str()), 0) << c.what;
        // A load that succeeds must print nothing at all.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(startupSettings(fresh), c.want) << c.what;
    }
}

TEST_F(ConfigTest, FilesThatAreNotWellFormedNameTheLine) {
    struct Case {
        const char* what;
        const char* xml;
        const char* message;
    };
    const std::vector<Case> cases{
        {"empty file", "", "xml: Parse error at line 1:\nno element found\n"},
        {"mismatched end tag on line 7", "<V>\n<A>\n<B>\n\n\n\n</A>\n</V>\n",
         "xml: Parse error at line 7:\nmismatched tag\n"},
        {"unclosed document", "<V>\n<Log/>\n", "xml: Parse error at line 3:\nno element found\n"},
        {"junk after the document element", "<V/>\n<W/>\n",
         "xml: Parse error at line 2:\njunk after document element\n"},
        {"unquoted attribute", "<V>\n<Log Level=5/></V>",
         "xml: Parse error at line 2:\nnot well-formed (invalid token)\n"},
    };
    for (const Case& c : cases) {
        Config fresh;
        dir.write(Config::kFileName, c.xml);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fresh.load(dir.file(Config::kFileName).c_str()), -1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    }
}

// The end tag </W> fails against <V> only after Log and Server have been added. A result of -1
// therefore doesn't mean an empty Config: the file name "kept" and port 7 are still served.
TEST_F(ConfigTest, ElementsBeforeAParseErrorStay) {
    EXPECT_EQ(load("<V><Log File=\"kept\"/><Server Type=\"Telnet\" Port=\"7\"/>\n</W>"), -1);
    EXPECT_EQ(startupSettings(config), (Settings{"kept", 4, "(absent)", 7}));
}

TEST_F(ConfigTest, MissingOrUnreadableFile) {
    // On Linux a directory can be opened for reading and fails only at the first read, so this
    // covers a second way to fail, which must give the same message as a missing file.
    for (bool directory : {false, true}) {
        std::string path = dir.file(directory ? "asdir" : "missing.xml");
        if (directory) {
            std::filesystem::create_directory(path);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(config.load(path.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "xml: error opening xml file: " + path + "\n");
    }
    // Neither failure left anything behind, so every lookup falls back to its default.
    EXPECT_EQ(startupSettings(config), kDefaults);
}

// The second file has no Log on purpose: if the trees were merged, the file name would still be
// "one" instead of the default.
TEST_F(ConfigTest, ReloadingReplacesTheTree) {
    ASSERT_EQ(load("<V><Log File=\"one\"/></V>"), 0);
    ASSERT_EQ(load("<V><Server Type=\"Telnet\" Port=\"5\"/></V>"), 0);
    EXPECT_EQ(startupSettings(config), (Settings{"vant.log", 4, "(absent)", 5}));
}

TEST_F(ConfigTest, GenericLookupsAndTheTree) {
    ASSERT_EQ(load("<V><Ipx Mode=\"Hub\" Port=\"2130\"/><Ipx Mode=\"Other\"/><Log/></V>"), 0);
    EXPECT_STREQ(config.getString("Ipx", "Mode", "none"), "Hub");
    EXPECT_EQ(config.getInt("Ipx", "Port", 1), 2130);
    // An absent attribute and, in the next check, an absent element both give the caller's
    // default.
    EXPECT_EQ(config.getInt("Ipx", "Missing", 77), 77);
    EXPECT_STREQ(config.getString("Nothing", "Mode", "none"), "none");
    const ConfigNode* root = config.getRoot();
    ASSERT_NE(root, nullptr);
    const ConfigNode* first = root->findChild("Ipx");
    // The name to look for comes from the node passed in, and the search starts after it among
    // root's children. Past `second` only Log is left, so the next call gives nullptr.
    const ConfigNode* second = root->findNextNamed(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findAttribute("Mode")->value, "Other");
    EXPECT_EQ(second->parent(), root);
    EXPECT_EQ(root->findNextNamed(second), nullptr);
    EXPECT_EQ(root->findNextNamed(root), nullptr) << "not among its own children";
    EXPECT_EQ(root->findChild("ipx"), nullptr);
}

TEST_F(ConfigTest, TraceGoesToStandardOutputAFileOrNowhere) {
    struct Case {
        const char* what;
        const char* xml;
        bool off;
        // EXPECT_STREQ holds a null pointer equal only to another null, so File="" must come back
        // as nullptr, not as an empty string. With Output="off" the file is null too, even when
        // one is named.
        const char* file;  // nullptr: standard output
    };
    const Case cases[] = {
        {"no element", "<V><Log/></V>", false, nullptr},
        {"off", "<V><Trace Output=\"off\"/></V>", true, nullptr},
        {"a file", "<V><Trace File=\"trace.log\"/></V>", false, "trace.log"},
        {"off wins over a file", "<V><Trace File=\"t.log\" Output=\"off\"/></V>", true, nullptr},
        {"values are case-sensitive", "<V><Trace Output=\"Off\"/></V>", false, nullptr},
        {"another output is standard output", "<V><Trace Output=\"stdout\"/></V>", false, nullptr},
        {"an empty file is none", "<V><Trace File=\"\"/></V>", false, nullptr},
        {"only the first Trace counts", "<V><Trace File=\"first.log\"/><Trace Output=\"off\"/></V>",
         false, "first.log"},
    };
    for (const Case& c : cases) {
        // One Config serves all the cases; this relies on each load replacing the tree, or an
        // earlier Trace element would be found first.
        ASSERT_EQ(load(c.xml), 0) << c.what;
        Config::TraceSettings trace = config.getTraceSettings();
        EXPECT_EQ(trace.off, c.off) << c.what;
        EXPECT_STREQ(trace.file, c.file) << c.what;
    }
}

TEST(ConfigIntTest, ReadsLikeAtoiAndSaturates) {
    struct Case {
        const char* text;
        int value;
    };
    // Values out of range stop at the nearest int: twenty nines give 2147483647. A sign counts
    // only directly before a digit, so "- 3" is 0. The smallest int is written as a subtraction
    // because 2147483648 itself does not fit an int.
    for (Case c :
         {Case{"42", 42}, Case{"  +7", 7}, Case{"-0", 0}, Case{"5abc", 5}, Case{"abc", 0},
          Case{"", 0}, Case{"- 3", 0}, Case{"\n\v\f\r 9", 9}, Case{"2147483647", 2147483647},
          Case{"99999999999999999999", 2147483647}, Case{"-2147483648", -2147483647 - 1},
          Case{"-99999999999999999999", -2147483647 - 1}}) {
        EXPECT_EQ(Config::toInt(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
