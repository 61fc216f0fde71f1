/*
 * Writes each log line to the echo stream and the file along two paths. The ordinary one formats
 * through stdio under the recursive mutex; the urgent one takes no lock and uses only raw
 * descriptors. They meet in the atomics: opening, reopening and closing keep fileFd in step with
 * the file, and each ordinary stamp refreshes the UTC offset that urgent lines reuse.
 */
#include "core/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/JournalStream.h"
#include "core/TimeStamp.h"
#include "core/Trace.h"

namespace {

// Continues after a short write and gives up on the first error; a negative descriptor writes
// nothing.
void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (fd >= 0 && left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

Log::~Log() {
    close();
}

int Log::open(const char* name) {
    MutexLock hold(mutex);
    // Must come before the name is stored, because close() clears it. The mutex is recursive, so
    // locking again here is fine.
    close();
    fileName = name;
    file = std::fopen(name, "a");
    if (file == nullptr) {
        return -1;
    }
    fileFd.store(fileno(file));
    char unused[kTimeStampSize];
    stamp(unused);  // so the signal-safe path knows the UTC offset from the start
    return 0;
}

int Log::reopen() {
    MutexLock hold(mutex);
    if (fileName.empty()) {
        return -1;
    }
    std::FILE* fresh = std::fopen(fileName.c_str(), "a");
    if (fresh == nullptr) {
        // Saved first, since the logging below may change errno.
        int reason = errno;
        write(2, "Log: cannot reopen %s (%s); still writing the old file", fileName.c_str(),
              std::strerror(reason));
        return -1;
    }
    std::FILE* old = file;
    file = fresh;
    // Published before the old file is closed, so an urgent line finds an open descriptor.
    fileFd.store(fileno(fresh));
    if (old != nullptr) {
        std::fclose(old);
    }
    write(4, "Log: reopened %s", fileName.c_str());
    return 0;
}

void Log::close() {
    MutexLock hold(mutex);
    fileName.clear();  // a late reopen() must not bring a closed log back
    if (file != nullptr) {
        fileFd.store(-1);
        std::fclose(file);
        file = nullptr;
    }
}

void Log::setEcho(std::FILE* stream) {
    echo = stream;
    echoFd.store(stream != nullptr ? fileno(stream) : -1);
}

const char* Log::label(int lvl) {
    switch (lvl) {
        case 1:
            return "FATAL: ";
        case 2:
            return "ERROR: ";
        case 3:
            return "WARNING: ";
        case 5:
            return "DEBUG: ";
        default:
            return "";
    }
}

void Log::stamp(char* out) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    utcOffset.store(local.tm_gmtoff);
    formatTimeStamp(local, out);
}

int Log::write(int lvl, const char* format, ...) {
    // Also what keeps GCC quiet: with UBSan's null checks inlined it sees a
    // path on which the format could be null and warns at every vfprintf.
    if (lvl > level || format == nullptr) {
        return 0;
    }
    MutexLock hold(mutex);
    char when[kTimeStampSize];
    stamp(when);
    const char* tag = label(lvl);
    if (echo != nullptr) {
        // The trace lines this thread wrote before come out before the echo.
        Trace::process().flush();
        char head[kTimeStampSize + 8];
        echoHead(lvl, when, head, sizeof head);
        std::fprintf(echo, "%s%s", head, tag);
    }
    if (file != nullptr) {
        std::fprintf(file, "%s %s", when, tag);
    }
    std::va_list args;
    va_start(args, format);
    if (echo != nullptr) {
        std::va_list again;
        // Printing to the echo uses up its argument list, so the file needs the original
        // untouched.
        va_copy(again, args);
        std::vfprintf(echo, format, again);
        va_end(again);
    }
    int produced = file != nullptr ? std::vfprintf(file, format, args) : 0;
    va_end(args);
    if (echo != nullptr) {
        std::fputs("\n", echo);
    }
    if (file != nullptr) {
        std::fputs("\n", file);
        // Leaves nothing in the stdio buffer that closeUrgent(), which bypasses it, would lose.
        std::fflush(file);
    }
    return produced < 0 ? 0 : produced;
}

// Signal-safe: no stdio, only the digits of a small number.
void Log::echoHead(int lvl, const char* when, char* out, size_t size) const {
    if (!echoJournal.load()) {
        std::snprintf(out, size, "%s ", when);
        return;
    }
    // One digit is enough, as priorities run from 2 to 7: level 2 gives "<3>".
    const char head[] = {'<', static_cast<char>('0' + JournalStream::priorityOf(lvl)), '>', '\0'};
    std::memcpy(out, head, sizeof head);
}

void Log::writeUrgent(int lvl, const char* message) {
    if (lvl > level) {
        return;
    }
    std::tm local{};
    // Adds the stored offset instead of calling localtime_r, which may take a lock the interrupted
    // thread holds.
    breakDownTime(static_cast<long long>(std::time(nullptr)) + utcOffset.load(), local);
    char line[kTimeStampSize + 2];
    formatTimeStamp(local, line);
    std::strcat(line, " ");
    char head[kTimeStampSize + 8];
    // Only the journal form is asked for here, because echoHead's other branch uses snprintf.
    if (echoJournal.load()) {
        echoHead(lvl, line, head, sizeof head);
    }
    for (int fd : {echoFd.load(), fileFd.load()}) {
        writeAll(fd, fd == echoFd.load() && echoJournal.load() ? head : line);
        writeAll(fd, label(lvl));
        writeAll(fd, message);
        writeAll(fd, "\n");
    }
}

void Log::closeUrgent() {
    // The exchange leaves -1 behind, so a second call closes nothing and later urgent lines skip
    // the file.
    int fd = fileFd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}
