#pragma once

#include "console/HistoryRing.h"
#include "console/HostChanges.h"
#include "console/RecentCalls.h"

// What the web status keeps beyond this second: the last hour, the recent
// calls and the host's ups and downs. Written by the Gateway, read by the
// web status; each part guards itself.
struct StatusHistory {
    HistoryRing samples;
    RecentCalls calls;
    HostChanges host;
};

// The page's memory budget for all of it.
static_assert(sizeof(StatusHistory) <= 1024 * 1024, "history and records stay within 1 MiB");
