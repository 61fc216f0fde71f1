#pragma once

// The version text: in the start-up banner, the console title, the telnet
// greeting and both programs' --version. The package carries the same.
inline constexpr const char* kVantVersion = "0.2.8a";
