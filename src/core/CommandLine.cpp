#include "core/CommandLine.h"

#include <cstring>

bool isDebugMode(int argc, const char* const* argv) {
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
