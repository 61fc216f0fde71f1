#include "telnet/TelnetCodec.h"

#include "telnet/TelnetOptions.h"

namespace TelnetCodec {

namespace {

bool isOptionVerb(uint8_t b) {
    // Relies on the four verbs being consecutive, 251 to 254.
    return b >= kWill && b <= kDont;
}

// Length of the command starting with the IAC at in[i], or 0 when it has
// not fully arrived yet.
int commandLength(const uint8_t* in, int n, int i) {
    if (i + 1 >= n) {
        return 0;
    }
    if (isOptionVerb(in[i + 1])) {
        return i + 2 < n ? 3 : 0;
    }
    return 2;
}

Filtered filter(const uint8_t* in, int n, uint8_t* out, int most, TelnetOptions* options,
                uint8_t* replies) {
    Filtered result{0, 0};
    while (result.used < n) {
        int i = result.used;
        bool full = result.written >= most;
        if (in[i] != kIac) {
            if (full) {
                break;
            }
            out[result.written++] = in[i];
            result.used++;
            continue;
        }
        int length = commandLength(in, n, i);
        if (length == 0) {
            break;
        }
        if (in[i + 1] == kIac) {
            if (full) {
                break;
            }
            out[result.written++] = kIac;
        } else if (options != nullptr && length == 3) {
            result.replied += options->answer(in[i + 1], in[i + 2], replies + result.replied);
        }
        result.used += length;
    }
    return result;
}

}  // namespace

Filtered filterInput(const uint8_t* in, int n, uint8_t* out, int most) {
    return filter(in, n, out, most, nullptr, nullptr);
}

Filtered filterInput(const uint8_t* in, int n, uint8_t* out, int most, TelnetOptions& options,
                     uint8_t* replies) {
    return filter(in, n, out, most, &options, replies);
}

// Must agree with escapeOutput, which checks no bounds: FF 41 needs 3.
int escapedSize(const uint8_t* in, int n) {
    int size = n;
    for (int i = 0; i < n; i++) {
        size += in[i] == kIac ? 1 : 0;
    }
    return size;
}

int escapeOutput(const uint8_t* in, int n, uint8_t* out) {
    int written = 0;
    for (int i = 0; i < n; i++) {
        out[written++] = in[i];
        if (in[i] == kIac) {
            out[written++] = kIac;
        }
    }
    return written;
}

}  // namespace TelnetCodec
