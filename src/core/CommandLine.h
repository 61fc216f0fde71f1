#pragma once

// True when the first argument begins with "-d" (so -d, -dx and -debug all
// select debug mode; -D does not). Later arguments are never looked at.
bool isDebugMode(int argc, const char* const* argv);

// What the first argument asks for before anything is started: "--help" or
// "--version" exactly; anything else runs the program.
enum class CommandRequest { Run, Help, Version };
CommandRequest commandRequest(int argc, const char* const* argv);

// The configuration file named by "--config FILE" or "--config=FILE" in any
// position (the last one wins), so that it goes with -d as well as alone;
// nullptr without one. `missing` is set when "--config" ends the arguments
// or its FILE is empty: a run must then stop rather than quietly read the
// file in the working directory instead.
const char* configPath(int argc, const char* const* argv, bool& missing);
