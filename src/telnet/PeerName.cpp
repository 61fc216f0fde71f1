#include "telnet/PeerName.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace PeerName {

bool lookup(const sockaddr_storage& address, char* name, size_t size) {
    socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, name,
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
