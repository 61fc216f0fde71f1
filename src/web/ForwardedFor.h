#pragma once

#include <string_view>

#include "core/AddressRangeList.h"
#include "core/CallerAddress.h"

// Who is calling when `peer`, the connection's own address, is a proxy we
// trust: X-Forwarded-For lists the addresses a request came through, each
// hop appending the one it heard from, so it is read from the right, over
// the trusted proxies, to the first address that is not one. Anyone can
// write that header, so from an untrusted peer, or past an entry that is
// no address, it says nothing and the nearest address known stands.
CallerAddress forwardedCaller(const CallerAddress& peer, std::string_view forwardedFor,
                              const AddressRangeList& trusted);
