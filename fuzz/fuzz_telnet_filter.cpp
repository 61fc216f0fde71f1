// The caller's byte stream through the telnet input filter, fed in pieces as
// the connection's reader thread queues them. The pieces must not change the
// result, and the escaping of the output side must be undone by the filter.
#include <vector>

#include "Require.h"
#include "core/ByteQueue.h"
#include "telnet/TelnetCodec.h"
#include "telnet/TelnetOptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the connection does on every Gateway tick: filter what has arrived,
// keep the unfinished command for the next time.
Bytes filterInPieces(const uint8_t* data, size_t size, unsigned step) {
    ByteQueue input(512, 32, 4096);
    ByteQueue filtered(512, 32, 4096);
    for (size_t at = 0; at < size; at += step) {
        size_t piece = size - at < step ? size - at : step;
        input.append(data + at, static_cast<int>(piece));
        int n = input.size();
        filtered.reserve(n);
        TelnetCodec::Filtered r = TelnetCodec::filterInput(input.readPtr(), n, filtered.writePtr());
        FUZZ_REQUIRE(r.used >= 0 && r.used <= n && r.written >= 0 && r.written <= r.used);
        input.consume(r.used);
        filtered.commit(r.written);
        // Only an IAC, or an IAC and an option verb, may wait for more.
        FUZZ_REQUIRE(input.size() <= 2);
    }
    return Bytes(filtered.readPtr(), filtered.readPtr() + filtered.size());
}

// What the Gateway does when the circuit has little room: it takes at most
// `most` data bytes a time. Nothing may be lost, split or held for good.
Bytes filterWithRoom(const uint8_t* data, size_t size, int most) {
    ByteQueue input(512, 32, 4096);
    ByteQueue filtered(512, 32, 4096);
    input.append(data, static_cast<int>(size));
    for (;;) {
        int n = input.size();
        filtered.reserve(most);
        TelnetCodec::Filtered r =
            TelnetCodec::filterInput(input.readPtr(), n, filtered.writePtr(), most);
        FUZZ_REQUIRE(r.written <= most && r.written <= r.used);
        input.consume(r.used);
        filtered.commit(r.written);
        if (r.used == 0) {
            break;
        }
    }
    FUZZ_REQUIRE(input.size() <= 2);
    return Bytes(filtered.readPtr(), filtered.readPtr() + filtered.size());
}

// The answers to the caller's option words, with the gateway's offers
// noted first: the pieces must not change them either, and no answer
// may outgrow what it answers.
Bytes answersInPieces(const uint8_t* data, size_t size, unsigned step) {
    TelnetOptions options;
    const uint8_t offers[][2] = {{TelnetCodec::kWill, 3}, {TelnetCodec::kDo, 3},
                                 {TelnetCodec::kDo, 0},   {TelnetCodec::kWill, 0},
                                 {TelnetCodec::kDont, 1}, {TelnetCodec::kWill, 1},
                                 {TelnetCodec::kDont, 7}, {TelnetCodec::kWont, 7}};
    for (const auto& offer : offers) {
        options.offered(offer[0], offer[1]);
    }
    ByteQueue input(512, 32, 4096);
    Bytes out, replies, answers;
    for (size_t at = 0; at < size; at += step) {
        size_t piece = size - at < step ? size - at : step;
        input.append(data + at, static_cast<int>(piece));
        int n = input.size();
        out.resize(static_cast<size_t>(n));
        replies.resize(static_cast<size_t>(n));
        TelnetCodec::Filtered r =
            TelnetCodec::filterInput(input.readPtr(), n, out.data(), n, options, replies.data());
        FUZZ_REQUIRE(r.replied >= 0 && r.replied <= r.used && r.replied % 3 == 0);
        input.consume(r.used);
        answers.insert(answers.end(), replies.begin(), replies.begin() + r.replied);
    }
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes whole = filterInPieces(data, size, size > 0 ? static_cast<unsigned>(size) : 1);
    unsigned step = size > 0 ? 1 + data[0] % 7 : 1;
    FUZZ_REQUIRE(filterInPieces(data, size, step) == whole);
    FUZZ_REQUIRE(filterWithRoom(data, size, size > 1 ? 1 + data[1] % 5 : 1) == whole);
    FUZZ_REQUIRE(answersInPieces(data, size, step) ==
                 answersInPieces(data, size, size > 0 ? static_cast<unsigned>(size) : 1));
    // Any bytes the host sends reach the caller escaped and come back as
    // themselves.
    Bytes escaped(static_cast<size_t>(TelnetCodec::escapedSize(data, static_cast<int>(size))) + 1);
    int n = TelnetCodec::escapeOutput(data, static_cast<int>(size), escaped.data());
    FUZZ_REQUIRE(n == static_cast<int>(escaped.size()) - 1);
    Bytes back = filterInPieces(escaped.data(), static_cast<size_t>(n), step);
    FUZZ_REQUIRE(back == Bytes(data, data + size));
    return 0;
}
