#include "telnet/ConnectionCount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // mkstemp makes it 0600; the count is no secret and was 0644 before.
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

}  // namespace

ConnectionCount::ConnectionCount(std::string path) : file(std::move(path)) {}

void ConnectionCount::load() {
    loaded = true;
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
