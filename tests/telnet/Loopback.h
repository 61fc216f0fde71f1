#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/Eventually.h"
#include "telnet/TcpSocket.h"

// A listener on 127.0.0.1 with a port of the system's choosing, for tests
// that need one accepted TcpSocket and a client on the other end.
class Loopback {
  public:
    Loopback() {
        listener.bind("127.0.0.1", 0);
        listener.listen(4);
        port = static_cast<uint16_t>(listener.localPort());
    }

    // The connection a client made, once the listener shows it.
    std::unique_ptr<TcpSocket> acceptOne() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (listener.poll() & TcpSocket::kReadable) {
                return std::unique_ptr<TcpSocket>(listener.accept());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    // A raw client whose receive buffer is set before connecting (so the
    // window it offers really is small), or left alone when rcvbuf is 0.
    int connectRaw(int rcvbuf = 0) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    TcpSocket listener;
    uint16_t port = 0;
};
