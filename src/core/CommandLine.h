#pragma once

// True when the first argument begins with "-d" (so -d, -dx and -debug all
// select debug mode; -D does not). Later arguments are never looked at.
bool isDebugMode(int argc, const char* const* argv);
