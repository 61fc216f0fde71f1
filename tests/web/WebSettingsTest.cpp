#include "web/WebSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "config/Config.h"
#include "support/TempDir.h"

namespace {

WebSettings read(const std::string& elements) {
    TempDir dir;
    dir.write("vant.conf.xml", "<VANT>" + elements + "</VANT>");
    Config config;
    EXPECT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
    return WebSettings::from(config);
}

TEST(WebSettingsTest, OffWithoutItsServerElement) {
    EXPECT_FALSE(read("<Server Type=\"Telnet\" Port=\"23\"/>").enabled);
}

TEST(WebSettingsTest, ReadsTheElementAndTheCallersLimit) {
    WebSettings s = read(
        "<Server Type=\"Telnet\" Port=\"2323\"/>"
        "<Server Type=\"Web\" IP=\"::\" Port=\"8443\" Certificate=\"c.pem\" Key=\"k.pem\""
        " TrustProxy=\"127.0.0.1 10.0.0.0/8\"/>"
        "<Callers MaxPerAddress=\"3\"/>");
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.address, "::");
    EXPECT_EQ(s.port, 8443);
    EXPECT_TRUE(s.tls());
    EXPECT_EQ(s.key, "k.pem");
    EXPECT_FALSE(s.trustProxy.empty());
    EXPECT_EQ(s.maxPerAddress, 3);

    WebSettings plain = read("<Server Type=\"Web\"/>");
    EXPECT_EQ(plain.port, WebSettings::kDefaultPort);
    EXPECT_EQ(plain.address, "");
    EXPECT_FALSE(plain.tls());
    EXPECT_TRUE(plain.trustProxy.empty());
    EXPECT_EQ(plain.maxPerAddress, 0);
}

TEST(WebSettingsTest, SettingsThatCantBeUsedSayWhy) {
    struct Case {
        const char* element;
        const char* error;
    };
    const Case cases[] = {
        {"<Server Type=\"Web\" Port=\"80x\"/>", "Web: Port \"80x\" is not a TCP port (0 to 65535)"},
        {"<Server Type=\"Web\" Port=\"65536\"/>",
         "Web: Port \"65536\" is not a TCP port (0 to 65535)"},
        {"<Server Type=\"Web\" Certificate=\"c.pem\"/>", "Web: Certificate and Key go together"},
        {"<Server Type=\"Web\" Key=\"k.pem\"/>", "Web: Certificate and Key go together"},
        {"<Server Type=\"Web\" TrustProxy=\"10.0.0.0/8 proxy.example\"/>",
         "Web: TrustProxy range \"proxy.example\" is not an IPv4 or IPv6 range"},
    };
    for (const Case& c : cases) {
        WebSettings s = read(c.element);
        EXPECT_TRUE(s.enabled) << c.element;
        EXPECT_EQ(s.error, c.error) << c.element;
    }
}

}  // namespace
