/*
 * Describes the host in one line of text, built from uname() and the os-release file, and keeps it
 * beside a family flag in file-level statics. identifyOs() fills both, and the two readers only
 * return what it stored. The text is a plain array without a lock, so identifyOs() must not run
 * while another thread reads it.
 */
#include "core/OperatingSystem.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The display keeps at most 255 characters and a NUL.
constexpr size_t kOsTextSize = 256;

char text[kOsTextSize] = "";
std::atomic<bool> ntFamily{false};

std::string unquote(std::string value) {
    // Needs two characters, so that a lone quote isn't taken for both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash gives way to the character after it; one at the very end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

std::string readAll(const char* path) {
    std::ifstream in(path);
    std::ostringstream all;
    // A file that can't be opened adds nothing, so the result is empty and identifyOs() tries its
    // second path.
    all << in.rdbuf();
    return all.str();
}

}  // namespace

std::string prettyNameFrom(const std::string& osRelease) {
    std::istringstream lines(osRelease);
    const std::string key = "PRETTY_NAME=";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            return unquote(line.substr(key.size()));
        }
    }
    return "";
}

std::string composeOsText(const std::string& prettyName, const std::string& system,
                          const std::string& release, const std::string& machine) {
    std::string kernel = system + " " + release + " " + machine;
    std::string out = prettyName.empty() ? kernel : prettyName + " (" + kernel + ")";
    return out.substr(0, kOsTextSize - 1);
}

int identifyOs() {
    utsname names{};
    if (uname(&names) != 0) {
        return -1;
    }
    std::string pretty = prettyNameFrom(readAll("/etc/os-release"));
    if (pretty.empty()) {
        pretty = prettyNameFrom(readAll("/usr/lib/os-release"));
    }
    std::string composed = composeOsText(pretty, names.sysname, names.release, names.machine);
    // composeOsText() cuts to 255 characters, so the copy with its NUL fits the 256-byte buffer.
    std::memcpy(text, composed.c_str(), composed.size() + 1);
    ntFamily.store(true, std::memory_order_release);
    return 0;
}

const char* osText() {
    return text;
}

bool isNtFamily() {
    return ntFamily.load(std::memory_order_acquire);
}
