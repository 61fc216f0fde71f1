#include "core/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A sysop's commands come one at a time; the backlog only has to hold a
// handful that arrive together. Beyond it the system refuses at once.
constexpr int kBacklog = 16;

bool addressOf(const char* path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        return false;
    }
    std::strcpy(address.sun_path, path);
    return true;
}

// A socket at the path that nobody answers on is a crashed run's.
bool isStale(const sockaddr_un& address) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    bool answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return !answered;
}

std::string reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

int UnixSocket::listen(const char* name, std::string& error) {
    sockaddr_un address;
    if (!addressOf(name, address)) {
        error = "the name is too long for a socket";
        return -1;
    }
    struct stat there {};
    if (::lstat(name, &there) == 0) {
        if (!S_ISSOCK(there.st_mode)) {
            error = "something that is not a socket is in the way; left alone";
            return -1;
        }
        if (!isStale(address)) {
            error = "another program answers on it";
            return -1;
        }
        ::unlink(name);
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = reason("socket");
        return -1;
    }
    // The mode comes from the umask at bind time: 0660, for the owner and
    // the group, whatever umask the service manager gave. The umask is the
    // process's; a file another thread creates meanwhile only gets fewer
    // rights, never more.
    mode_t old = ::umask(0117);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int bindError = errno;
    ::umask(old);
    errno = bindError;
    if (bound != 0 || ::listen(fd, kBacklog) != 0) {
        error = reason(bound != 0 ? "bind" : "listen");
        ::close(fd);
        fd = -1;
        return -1;
    }
    path = name;
    if (::lstat(name, &there) == 0) {
        device = there.st_dev;
        inode = there.st_ino;
    }
    return 0;
}

int UnixSocket::accept(Peer& peer) {
    if (fd < 0) {
        return -1;
    }
    int connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
        return -1;
    }
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        // Nobody can be trusted without knowing who it is.
        cred.uid = static_cast<uid_t>(-1);
        cred.gid = static_cast<gid_t>(-1);
    }
    peer = Peer{cred.pid, cred.uid, cred.gid};
    return connection;
}

void UnixSocket::close() {
    if (fd < 0) {
        return;
    }
    ::close(fd);
    fd = -1;
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0 && there.st_dev == device && there.st_ino == inode) {
        ::unlink(path.c_str());
    }
}

long UnixSocket::receive(int connection, char* buffer, size_t size) {
    ssize_t n = ::recv(connection, buffer, size, 0);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

long UnixSocket::send(int connection, const char* data, size_t size) {
    ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

void UnixSocket::closeConnection(int connection) {
    ::close(connection);
}
