/*
 * Writes a JavaScript array of 256 decimal numbers in byte order, so no character in it needs
 * escaping.
 */
#include "web/Cp437Script.h"

#include "console/Cp437.h"

std::string cp437Script() {
    std::string script = "window.CP437=[";
    for (int byte = 0; byte < 256; ++byte) {
        if (byte > 0) {
            script += ',';
        }
        script +=
            std::to_string(static_cast<uint32_t>(cp437::toUnicode(static_cast<uint8_t>(byte))));
    }
    script += "];\n";
    return script;
}
