#pragma once

#include <string_view>

// Whether a WebSocket request may open a call: a browser names the page
// that opened it in Origin, and a page from any other site must not call
// through our visitors' browsers. So Origin's host and port must be the
// Host the request was sent to. A client that is no browser sends no
// Origin (and could send any); it is let through, as the call is
// the same one it could make by telnet.
bool originAllowed(std::string_view origin, std::string_view host);
