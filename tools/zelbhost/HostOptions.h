#pragma once

#include <string>

#include "HostBehaviour.h"
#include "ipxnet/NetworkSettings.h"

// zelbhost's command line.
struct HostOptions {
    // Line numbers go up to 254: 255 is the number a gateway gives a
    // finished circuit, and 0 means busy.
    static constexpr int kMaxLines = 254;

    NetworkSettings network;  // Client of 127.0.0.1:213 unless told otherwise
    int lines = 16;
    std::string name = "ZELB";
    std::string logFile;
    HostBehaviour behaviour;
    // --help or --version anywhere: answered before anything starts.
    bool help = false;
    bool version = false;

    // False with `error` set for anything it does not understand.
    static bool parse(int argc, char** argv, HostOptions& out, std::string& error);
    static const char* usage();
};
