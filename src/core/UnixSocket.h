#pragma once

#include <sys/types.h>

#include <string>

// The control socket's system calls: a listening Unix stream socket at a
// path, and the byte moves of the connections it accepts. Everything is
// non-blocking.
class UnixSocket {
  public:
    // Who is at the other end of an accepted connection (SO_PEERCRED).
    struct Peer {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    UnixSocket() = default;
    ~UnixSocket() { close(); }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // Listens at `path` with mode 0660. A socket left there by an earlier
    // run is replaced; anything else there (a file, a link, a live VANT's
    // socket) is left alone and the open fails: bind never follows a link,
    // and nothing here opens the path. 0, or -1 with `error` set.
    int listen(const char* path, std::string& error);
    // A waiting connection's descriptor and its peer; -1 when none waits.
    int accept(Peer& peer);
    // Stops listening and removes the path, unless another socket has taken
    // its place since.
    void close();
    int descriptor() const { return fd; }

    // On accepted descriptors: bytes moved, 0 at the end of the input, -1
    // when nothing can move now (EAGAIN) or -2 on an error.
    static long receive(int connection, char* buffer, size_t size);
    static long send(int connection, const char* data, size_t size);
    static void closeConnection(int connection);

  private:
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
