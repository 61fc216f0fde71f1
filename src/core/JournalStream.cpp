/*
 * Compares a descriptor's device and inode with the pair in the environment, and maps log levels
 * to journal priorities.
 */
#include "core/JournalStream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

bool JournalStream::connects(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr) {
        return false;
    }
    uintmax_t device = 0;
    uintmax_t inode = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "8:1234" converts two fields and passes, "8:1234x"
    // converts three and is refused.
    if (std::sscanf(value, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &extra) != 2) {
        return false;
    }
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

int JournalStream::priorityOf(int level) {
    switch (level) {
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 4;
        case 5:
            return 7;
        default:
            return 6;
    }
}
