#pragma once

#include <libssh/libssh.h>

#include <string>

// The SSH door's Ed25519 host key, kept in one file beside vant.log (or
// where HostKey= says). A key that is missing is made once and kept, so
// that callers' clients see the same key across restarts; it is written to
// a new file only (mode 0600, never through a link), so a link planted at
// that path can't make VANT write a key elsewhere.
class SshHostKey {
  public:
    SshHostKey() = default;
    ~SshHostKey();
    SshHostKey(const SshHostKey&) = delete;
    SshHostKey& operator=(const SshHostKey&) = delete;

    // Reads the key at `path`, or makes it there when no file is. False
    // with the reason in `error` when it can be neither read nor made.
    bool loadOrMake(const std::string& path, std::string& error);

    // The key for the listener; owned here.
    ssh_key key() const { return hostKey; }
    // True when loadOrMake made the file.
    bool wasMade() const { return made; }
    // As `ssh-keygen -l` prints it: "256 SHA256:... (ED25519)", without a
    // comment; empty without a key.
    std::string fingerprint() const;

  private:
    bool load(const std::string& path, std::string& error);
    bool make(const std::string& path, std::string& error);

    ssh_key hostKey = nullptr;
    bool made = false;
};
