/*
 * Asks the system resolver for the name behind a caller's address, and masks unprintable bytes in
 * place.
 */
#include "telnet/PeerName.h"

#include <netdb.h>
#include <sys/socket.h>

namespace PeerName {

bool lookup(const sockaddr_in& address, char* name, size_t size) {
    // NI_NAMEREQD makes an address without a name fail instead of returning its numeric form.
    int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                             static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
    return result == 0;
}

void makePrintable(char* text) {
    for (char* p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E) {
            *p = '?';
        }
    }
}

}  // namespace PeerName
