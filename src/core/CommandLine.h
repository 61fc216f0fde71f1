#pragma once

// True when the first argument begins with "-d" (so -d, -dx and -debug all
// select debug mode; -D does not). Later arguments are never looked at.
bool isDebugMode(int argc, const char* const* argv);

// What the first argument asks for before anything is started: "--help" or
// "--version" exactly; anything else runs the program.
enum class CommandRequest { Run, Help, Version };
CommandRequest commandRequest(int argc, const char* const* argv);
