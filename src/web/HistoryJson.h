#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/CallEnd.h"
#include "console/CallSummary.h"
#include "console/HistorySample.h"

// /history.json: the samples as columns, one entry a second, oldest first,
// so that a chart takes each series as it is.
std::string historyJson(const std::vector<HistorySample>& samples, int64_t now);
// /calls.json: the recent calls newest first, and the count of every way a
// call can end.
std::string callsJson(const std::vector<CallSummary>& calls,
                      const std::array<uint64_t, kCallEnds.size()>& byEnd);
