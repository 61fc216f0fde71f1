#pragma once

#include <string>

// The operating system's display name and family, settled once at start-up
// before any worker thread exists, and read by the console and the SAP
// endpoint afterwards.

// 0, or -1 when the system can't be identified (both values then keep
// their initial state: empty text, not NT family).
int identifyOs();
const char* osText();
// True on this platform: it selects the behaviours that fit it (load
// meters on, cursor hidden, the SAP length field read as it is on the wire).
bool isNtFamily();

// PRETTY_NAME from the text of an os-release file, unquoted; empty if absent.
std::string prettyNameFrom(const std::string& osRelease);
// "<pretty name> (<system> <release> <machine>)", or without the pretty
// name when there is none; cut to the 255 characters the display keeps.
std::string composeOsText(const std::string& prettyName, const std::string& system,
                          const std::string& release, const std::string& machine);
