#include "web/OriginCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(OriginCheckTest, OnlyThePageOfTheSameHostMayOpenACall) {
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://bbs.example:8080", "bbs.example:8080", true},
        {"HTTP://BBS.example:8080", "bbs.EXAMPLE:8080", true},
        {"https://bbs.example", "bbs.example", true},
        // The scheme's own port may be written on one side only.
        {"https://bbs.example", "bbs.example:443", true},
        {"http://bbs.example:80", "bbs.example", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        // No Origin: no browser, nothing to protect.
        {"", "bbs.example", true},
        // Another site, another port, a look-alike, a sandboxed page.
        {"http://evil.example", "bbs.example", false},
        {"http://bbs.example:8081", "bbs.example:8080", false},
        {"http://bbs.example.evil.example", "bbs.example", false},
        {"https://bbs.example:80", "bbs.example", false},
        {"null", "bbs.example", false},
        {"file://", "bbs.example", false},
        {"http://bbs.example/path", "bbs.example", false},
        {"http://bbs.example", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed) << c.origin << " for " << c.host;
    }
}

}  // namespace
