#include "ipxnet/EthernetSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// type == 0x8137 or type <= 1500 (an 802.3 length): accept; else drop.
sock_filter kIpxOnly[] = {
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0x8137},
    {BPF_JMP | BPF_JGT | BPF_K, 1, 0, 1500},
    {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    {BPF_RET | BPF_K, 0, 0, 0},
};

// Room for a burst while the network's thread is held up, as the tunnel's
// UDP socket has (see UdpSocket.cpp): every circuit's DATA and ACK crosses
// here, and a frame lost stalls its circuit.
constexpr int kReceiveBuffer = 4 << 20;

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

EthernetSocket::~EthernetSocket() {
    close();
}

int EthernetSocket::open(const std::string& interfaceName, std::string& error) {
    close();
    error = "IPX: Unable to open Ethernet interface " + interfaceName + ": ";
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        error += "not an interface name";
        return -1;
    }
    // Protocol 0: nothing is received until the bind below names the
    // interface, so no other interface's frames slip in first.
    fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error += std::strerror(errno);
        error += errno == EPERM ? " (it needs CAP_NET_RAW)" : "";
        close();
        return -1;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        error += std::strerror(errno);
        close();
        return -1;
    }
    interfaceIndex = request.ifr_ifindex;
    if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        error += "not an Ethernet interface";
        close();
        return -1;
    }
    std::memcpy(address, request.ifr_hwaddr.sa_data, 6);
    // The filter goes on before the bind, so no frame of another protocol
    // is queued in between.
    sock_fprog program{sizeof kIpxOnly / sizeof kIpxOnly[0], kIpxOnly};
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = interfaceIndex;
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error += std::strerror(errno);
        close();
        return -1;
    }
    // Best effort, as for the UDP socket.
    int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    error.clear();
    return 0;
}

void EthernetSocket::close() {
    // Closing the socket also drops every membership it holds.
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

bool EthernetSocket::join(const uint8_t node[6]) {
    // A node whose first byte is odd is a group address to the card.
    return membership(PACKET_ADD_MEMBERSHIP, node);
}

void EthernetSocket::leave(const uint8_t node[6]) {
    membership(PACKET_DROP_MEMBERSHIP, node);
}

bool EthernetSocket::promiscuous() {
    packet_mreq request{};
    request.mr_ifindex = interfaceIndex;
    request.mr_type = PACKET_MR_PROMISC;
    return fd >= 0 &&
           ::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool EthernetSocket::membership(int option, const uint8_t node[6]) {
    packet_mreq request{};
    request.mr_ifindex = interfaceIndex;
    request.mr_type = (node[0] & 1) != 0 ? PACKET_MR_MULTICAST : PACKET_MR_UNICAST;
    request.mr_alen = 6;
    std::memcpy(request.mr_address, node, 6);
    return fd >= 0 && ::setsockopt(fd, SOL_PACKET, option, &request, sizeof request) == 0;
}

bool EthernetSocket::wait(int milliseconds) {
    return wakeup.waitBeside(fd, milliseconds);
}

void EthernetSocket::wake() {
    wakeup.signal();
}

long EthernetSocket::receive(uint8_t* buffer, size_t size, bool& truncated) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        ssize_t n =
            ::recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            return wouldBlock() ? 0 : -1;
        }
        // ETH_P_ALL also shows what this host sends; that is not news to us.
        if (from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        truncated = static_cast<size_t>(n) > size;
        return truncated ? static_cast<long>(size) : n;
    }
}

long EthernetSocket::send(const uint8_t* frame, size_t size) {
    ssize_t n = ::send(fd, frame, size, MSG_NOSIGNAL);
    if (n < 0) {
        return wouldBlock() ? 0 : -1;
    }
    return n;
}
