/*
 * Trims the blanks, then reads digits by hand, so a sign or an inner blank gives -1.
 */
#include "web/PortText.h"

int portFromText(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    // Five characters at most keep port from overflowing.
    if (first == std::string::npos || last - first + 1 > 5) {
        return -1;
    }
    int port = 0;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        port = port * 10 + (text[i] - '0');
    }
    return port <= 65535 ? port : -1;
}
