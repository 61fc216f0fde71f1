// The command-line rule and the operating-system identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/OperatingSystem.h"

namespace {

// The match is a case-sensitive prefix on the first argument only: "-dfoo" counts, while "-D",
// "--d" and a "-d" in second place do not.
TEST(CommandLineTest, OnlyAFirstArgumentStartingWithMinusDSelectsDebugMode) {
    struct Case {
        std::vector<const char*> args;
        bool debug;
    };
    const std::vector<Case> cases{
        {{}, false},          {{"-d"}, true},        {{"-dfoo"}, true}, {{"-debug"}, true},
        {{"-d", "-x"}, true}, {{"-x", "-d"}, false}, {{"-D"}, false},   {{"d"}, false},
        {{"-"}, false},       {{""}, false},         {{"--d"}, false},  {{" -d"}, false},
    };
    for (const Case& c : cases) {
        // Built as main receives it: program name, arguments, closing null pointer. The count
        // passed on is size - 1, which leaves out the null.
        std::vector<const char*> argv{"vant"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        // Brackets make an empty argument visible in a failure message, as "[]".
        std::string shown;
        for (const char* a : c.args) {
            shown += std::string("[") + a + "]";
        }
        EXPECT_EQ(isDebugMode(static_cast<int>(argv.size() - 1), argv.data()), c.debug) << shown;
    }
}

// --config goes anywhere, so that it combines with the first-argument rule
// for -d; the last one wins; a missing or empty FILE is an error, not a
// quiet fall-back to the file in the working directory.
TEST(CommandLineTest, ConfigOptionNamesTheFileInAnyPosition) {
    struct Case {
        std::vector<const char*> args;
        const char* path;  // nullptr: none
        bool missing;
    };
    // The word after --config is taken as the file whatever it looks like, so a second "--config"
    // becomes the name. "--configure" shows that a longer option is not mistaken for this one, and
    // "--config=" counts as missing because nothing follows the sign.
    const std::vector<Case> cases{
        {{}, nullptr, false},
        {{"-d"}, nullptr, false},
        {{"--config", "/etc/vant/a.xml"}, "/etc/vant/a.xml", false},
        {{"-d", "--config", "a.xml"}, "a.xml", false},
        {{"--config=b.xml", "-d"}, "b.xml", false},
        {{"--config", "a.xml", "--config", "b.xml"}, "b.xml", false},
        {{"--config", "--config"}, "--config", false},
        {{"-d", "--config"}, nullptr, true},
        {{"--config="}, nullptr, true},
        {{"--config", ""}, nullptr, true},
        {{"--configure", "x.xml"}, nullptr, false},
        {{"-config", "x.xml"}, nullptr, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"vant"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        std::string shown;
        for (const char* a : c.args) {
            shown += std::string("[") + a + "]";
        }
        // Starts as the opposite of the expected answer, so configPath has to set it in every
        // case, including those where nothing is missing.
        bool missing = !c.missing;
        const char* path = configPath(static_cast<int>(argv.size() - 1), argv.data(), missing);
        // A null path is turned into "(none)" first, since a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(path ? std::string(path) : "(none)", c.path ? c.path : "(none)") << shown;
        EXPECT_EQ(missing, c.missing) << shown;
    }
}

TEST(OperatingSystemTest, PrettyNameFromOsRelease) {
    struct Case {
        const char* text;
        const char* name;
    };
    // Covers double, single and no quotes, escaped quotes inside the value, and a last line
    // without a line end. XPRETTY_NAME shows that the key must match from the start of its line;
    // without the key the name is empty.
    for (Case c : {Case{"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                        "Debian GNU/Linux 12 (bookworm)"},
                   Case{"PRETTY_NAME=Plain\n", "Plain"},
                   Case{"PRETTY_NAME='Single quoted'", "Single quoted"},
                   Case{"PRETTY_NAME=\"With \\\"escape\\\"\"", "With \"escape\""},
                   Case{"NAME=x\nXPRETTY_NAME=no\n", ""}, Case{"", ""}}) {
        EXPECT_EQ(prettyNameFrom(c.text), c.name) << c.text;
    }
}

TEST(OperatingSystemTest, ComposedTextFitsTheDisplay) {
    EXPECT_EQ(composeOsText("Debian 12", "Linux", "6.1.0", "x86_64"),
              "Debian 12 (Linux 6.1.0 x86_64)");
    // Without a pretty name the kernel part stands alone and loses its parentheses.
    EXPECT_EQ(composeOsText("", "Linux", "6.1.0", "x86_64"), "Linux 6.1.0 x86_64");
    // The 300 character name alone exceeds the limit, so the text is cut to exactly 255.
    EXPECT_EQ(composeOsText(std::string(300, 'x'), "Linux", "r", "m").size(), 255u);
}

// On Linux, too, isNtFamily answers true once identifyOs has succeeded.
TEST(OperatingSystemTest, IdentifiesThisSystemAsNtFamily) {
    ASSERT_EQ(identifyOs(), 0);
    EXPECT_TRUE(isNtFamily());
    EXPECT_NE(std::string(osText()).find("Linux"), std::string::npos) << osText();
}

}  // namespace
