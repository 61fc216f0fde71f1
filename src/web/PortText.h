#pragma once

#include <string>

// A configured TCP port: decimal digits alone, blanks around them aside,
// from 0 to 65535; -1 for anything else, so that a misread number never
// picks some other port.
int portFromText(const std::string& text);
