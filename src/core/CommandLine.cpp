/*
 * Answers three separate questions about the arguments without changing them or keeping state. The
 * first two look only at the first argument, while configPath scans them all.
 */
#include "core/CommandLine.h"

#include <cstring>

bool isDebugMode(int argc, const char* const* argv) {
    // The order of the tests matters: the second character is read only after a '-', so an empty
    // argument is not read past its end.
    return argc > 1 && argv[1] != nullptr && argv[1][0] == '-' && argv[1][1] == 'd';
}

CommandRequest commandRequest(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) {
        return CommandRequest::Run;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        return CommandRequest::Help;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return CommandRequest::Version;
    }
    return CommandRequest::Run;
}

const char* configPath(int argc, const char* const* argv, bool& missing) {
    static constexpr char kOption[] = "--config";
    constexpr size_t kLength = sizeof kOption - 1;
    const char* path = nullptr;
    missing = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, kOption, kLength) != 0) {
            continue;
        }
        if (arg[kLength] == '=') {
            path = arg + kLength + 1;
        } else if (arg[kLength] == '\0') {
            // The increment consumes FILE, so it is not itself examined as an option.
            path = i + 1 < argc ? argv[++i] : nullptr;
        } else {
            continue;  // "--configure" and the like are not this option
        }
        // Judged anew at each occurrence: "--config= --config=a" gives "a", the reverse order
        // gives missing.
        missing = path == nullptr || *path == '\0';
    }
    return missing ? nullptr : path;
}
