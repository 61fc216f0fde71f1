#pragma once

#include <string>

// The script that gives the terminal page the console's own code page 437
// table: window.CP437[byte] is the byte's Unicode code point. Made from
// cp437::toUnicode, so the page and the console never disagree.
std::string cp437Script();
