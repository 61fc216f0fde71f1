// What a stranger puts in a WebSocket request's X-Forwarded-For, Origin and
// Host: no text makes the checks read out of bounds, and from a peer that
// is not a trusted proxy the header never changes who the caller is.
#include <string>
#include <string_view>

#include "Require.h"
#include "web/ForwardedFor.h"
#include "web/OriginCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\n');
    std::string_view first = text.substr(0, cut);
    std::string_view second =
        cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    originAllowed(first, second);
    FUZZ_REQUIRE(originAllowed("", second));

    static AddressRangeList trusted = [] {
        AddressRangeList list;
        std::string error;
        list.parse("10.0.0.0/8 ::1", error);
        return list;
    }();
    CallerAddress proxy{};
    proxy.bytes[15] = 1;  // ::1, trusted
    forwardedCaller(proxy, text, trusted);
    CallerAddress stranger{};
    stranger.bytes[15] = 2;  // ::2, not trusted: the header is never read
    FUZZ_REQUIRE(forwardedCaller(stranger, text, trusted) == stranger);
    return 0;
}
