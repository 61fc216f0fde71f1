/*
 * Turns the two hexadecimal texts of a pinned host into an address, parsing into a local copy so
 * that the caller's `out` changes only when both pass.
 */
#include "sap/HostPin.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Without the inner cast, a negative char would be undefined behaviour in toupper.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Exactly 2 * size hexadecimal digits, most significant first.
bool readHex(const char* text, uint8_t* out, size_t size) {
    // Checked first, so that the indexes below stay inside `text`.
    if (std::strlen(text) != 2 * size) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "7F" gives 7 << 4 | 15 = 0x7F.
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool allBytes(const uint8_t* bytes, size_t size, uint8_t value) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HostPin::fromAttributes(const char* networkText, const char* nodeText, IpxAddress& out,
                             std::string& error) {
    IpxAddress pin;
    if (networkText != nullptr && !readHex(networkText, pin.network, 4)) {
        error = std::string("SAP: Host Network \"") + networkText + "\" is not 8 hex digits";
        return false;
    }
    // The order matters: readHex needs a non-null text, and allBytes must see a fully parsed node.
    if (nodeText == nullptr || !readHex(nodeText, pin.node, 6) || allBytes(pin.node, 6, 0) ||
        allBytes(pin.node, 6, 0xFF)) {
        error = std::string("SAP: Host Node \"") + (nodeText ? nodeText : "") +
                "\" is not the 12 hex digits of one node";
        return false;
    }
    // Overwrites the whole address, so `out.socket` becomes the default one too.
    out = pin;
    return true;
}
