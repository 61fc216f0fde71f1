/*
 * The && chain stops before reading past a missing, null or short argument.
 */
#include "core/CommandLine.h"

bool isDebugMode(int argc, const char* const* argv) {
    return argc > 1 && argv[1] != nullptr && argv[1][0] == '-' && argv[1][1] == 'd';
}
