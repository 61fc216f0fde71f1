/*
 * Keeps an Ed25519 private key on disk and in memory. loadOrMake picks one of two paths: load
 * reads and parses an existing file, make generates a key and writes it to a new one. Both set
 * hostKey only after every step has succeeded, so a failure leaves it as it was and puts the
 * reason in error. The destructor frees hostKey, and fingerprint gives an empty string until one
 * of the paths has succeeded.
 */
#include "telnet/SshHostKey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An OpenSSH private key file is a few hundred bytes; anything much larger
// is not one, and is not read into memory whole.
constexpr size_t kMaxKeyFile = 64 * 1024;

bool readAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        // Checked after the append, so text can pass the limit by up to one buffer before the loop
        // stops. EFBIG gives load a reason to print, since no system call failed here.
        if (text.size() > kMaxKeyFile) {
            errno = EFBIG;
            return false;
        }
    }
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part: of 400 bytes with 150 taken, the next round sends the
        // remaining 250.
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SshHostKey::~SshHostKey() {
    ssh_key_free(hostKey);
}

bool SshHostKey::loadOrMake(const std::string& path, std::string& error) {
    // Only ENOENT leads to a new key. Any other failure goes to load, whose open reports it.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        // Also a dangling link: make() then refuses to follow it.
        return make(path, error);
    }
    return load(path, error);
}

bool SshHostKey::load(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Unable to read the host key " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    bool read = readAll(fd, text);
    // Saved before close, which may change errno.
    int readError = errno;
    ::close(fd);
    if (!read) {
        error = "Unable to read the host key " + path + ": " + std::strerror(readError);
        return false;
    }
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        error = "The host key " + path + " is not a private key without a passphrase";
        return false;
    }
    if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
        ssh_key_free(key);
        error = "The host key " + path + " is not an Ed25519 key";
        return false;
    }
    hostKey = key;
    return true;
}

bool SshHostKey::make(const std::string& path, std::string& error) {
    ssh_key key = nullptr;
    char* text = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
        ssh_key_free(key);
        error = "Unable to make a host key for " + path;
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && writeAll(fd, text, std::strlen(text));
    int writeError = errno;
    // A failed close counts as a failed write, as some file systems report write errors only then;
    // an earlier error keeps its own errno.
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    // Wipes the private key's text before its memory is freed; unlike memset, this call is not
    // optimized away.
    explicit_bzero(text, std::strlen(text));
    ssh_string_free_char(text);
    if (!written) {
        // With O_EXCL, an open descriptor means this call created the file, so a file that was
        // already there is never removed.
        if (fd >= 0) {
            // Half a key would be read as none at the next start.
            ::unlink(path.c_str());
        }
        ssh_key_free(key);
        error = "Unable to make the host key " + path + ": " + std::strerror(writeError);
        return false;
    }
    hostKey = key;
    made = true;
    return true;
}

std::string SshHostKey::fingerprint() const {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (hostKey == nullptr ||
        ssh_get_publickey_hash(hostKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
        return "";
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) {
        return "";
    }
    // The 256 can be fixed because load and make accept only Ed25519 keys.
    std::string result = std::string("256 ") + text + " (ED25519)";
    ssh_string_free_char(text);
    return result;
}
