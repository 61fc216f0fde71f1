#include "telnet/ConnectionCount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

enum class Written { Whole, NotCreated, Failed };

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of a name nobody else can have chosen (mkstemp opens with
// O_CREAT | O_EXCL, so a link or file already there is never opened),
// written, flushed to the disk and renamed over `path`. The flush comes
// before the rename so that a power cut cannot leave an empty vant.dat.
Written writeBeside(const std::string& path, const uint8_t* bytes, size_t size) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return Written::NotCreated;
    }
    // mkstemp makes it 0600; the count is no secret, and 0644 lets a
    // monitoring user read it as any file the process makes.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) {
        return Written::Whole;
    }
    ::unlink(temporary.c_str());
    return ok ? Written::NotCreated : Written::Failed;
}

// The old file overwritten where it is: O_NOFOLLOW refuses a link (also a
// dangling one), O_NONBLOCK keeps a FIFO from holding the caller, and only
// a regular file is written.
void writeInPlace(const std::string& path, const uint8_t* bytes, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, bytes, size)) {
        (void)::ftruncate(fd, static_cast<off_t>(size));
        (void)::fsync(fd);
    }
    ::close(fd);
}

// The name mkstemp made of "<base>.XXXXXX": the six X became letters or
// digits, nothing else (glibc's alphabet).
bool isTemporaryName(const char* name, const std::string& base) {
    constexpr size_t kRandom = 6;
    if (std::strlen(name) != base.size() + 1 + kRandom ||
        base.compare(0, base.size(), name, base.size()) != 0 || name[base.size()] != '.') {
        return false;
    }
    for (size_t i = base.size() + 1; name[i] != '\0'; i++) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// Removes one leftover: looked at where it is, not where a link points
// (AT_SYMLINK_NOFOLLOW), and only a regular file of ours. Should it be
// swapped for a link between the look and the unlink, unlinkat removes the
// link, never what it points at.
bool removeLeftover(int directory, const char* name) {
    struct stat info {};
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    return ::unlinkat(directory, name, 0) == 0;
}

}  // namespace

ConnectionCount::ConnectionCount(std::string path) : file(std::move(path)) {}

void ConnectionCount::load() {
    loaded = true;
    removeLeftovers();
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    uint8_t bytes[2];
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        ::pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
        count = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    }
    ::close(fd);
}

// A run killed between save's mkstemp and its rename leaves its temporary
// file behind (12 of 100 kills during a run of calls did), and they would
// pile up for good. A second VANT saving into the same file at the same
// moment loses nothing to this: its rename then fails and it writes the
// count in place.
int ConnectionCount::removeLeftovers() const {
    size_t slash = file.rfind('/');
    std::string directory = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (entries == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    // Each removal goes by the directory that was listed, whatever its path
    // names meanwhile.
    int removed = 0;
    while (dirent* entry = ::readdir(entries)) {
        if (isTemporaryName(entry->d_name, base) && removeLeftover(fd, entry->d_name)) {
            removed++;
        }
    }
    ::closedir(entries);
    return removed;
}

void ConnectionCount::add() {
    count++;
    save();
}

// Where no file can be made beside it (a directory we may not write in) or
// it cannot be renamed over the old one, the old file is overwritten in
// place rather than the count lost; where one was made but could not be
// written whole (a full disk), the old file is left as it is, since writing
// it in place would most likely tear it.
void ConnectionCount::save() const {
    const uint8_t bytes[2] = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    if (writeBeside(file, bytes, sizeof bytes) == Written::NotCreated) {
        writeInPlace(file, bytes, sizeof bytes);
    }
}
