#include <gtest/gtest.h>

#include <string>

#include "config/Config.h"
#include "support/TempDir.h"

namespace {

// Half a million nested elements (3.5 MB): Expat keeps its own tag stack,
// but a tree that freed itself one recursion per level ran off the thread's
// stack when the Config was destroyed at program end.
TEST(ConfigFuzzRegressionTest, DeeplyNestedFileLoadsAndIsFreed) {
    constexpr int kDepth = 500000;
    std::string text = "<V><Server Type=\"Telnet\" Port=\"2323\"/>";
    text.reserve(text.size() + 7 * kDepth + 4);
    for (int i = 0; i < kDepth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < kDepth; ++i) {
        text += "</a>";
    }
    text += "</V>";
    TempDir dir;
    dir.write("vant.conf.xml", text);
    {
        Config config;
        ASSERT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
        EXPECT_EQ(config.getServerInt("Telnet", "Port", 23), 2323);
        // A failed load keeps what it built; that tree is freed the same way.
        Config broken;
        dir.write("broken.xml", text.substr(0, text.size() - 10));
        EXPECT_EQ(broken.load(dir.file("broken.xml").c_str()), -1);
    }
    SUCCEED() << "both trees freed";
}

}  // namespace
