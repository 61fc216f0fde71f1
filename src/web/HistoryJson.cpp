/*
 * Builds two JSON answers from data the caller passes in, keeping no state. historyJson turns rows
 * into columns, one array a field, while callsJson keeps one object a call, made by callJson, and
 * adds a table of counts keyed by the label of each way to end. Both keep the order of their
 * input, so the caller decides which entry comes first.
 */
#include "web/HistoryJson.h"

#include <nlohmann/json.hpp>

#include "web/JsonText.h"

namespace {

using nlohmann::json;

json callJson(const CallSummary& call) {
    const CallEndName& end = callEndName(call.end);
    // An empty name or a line of 0 becomes null, so the reader need not know those markers; 1500
    // ms becomes 1.5 seconds.
    return {{"kind", call.kind},
            {"address", call.address},
            {"name", call.name[0] != '\0' ? json(call.name) : json(nullptr)},
            {"line", call.line != 0 ? json(call.line) : json(nullptr)},
            {"start", utcText(call.startedAt)},
            {"duration_seconds", static_cast<double>(call.durationMs) / 1000.0},
            {"bytes_in", call.bytesIn},
            {"bytes_out", call.bytesOut},
            {"ended", end.label},
            {"ended_text", end.text}};
}

}  // namespace

std::string historyJson(const std::vector<HistorySample>& samples, int64_t now) {
    // Made as arrays from the start, so that no samples give [] and not null.
    json time = json::array(), lines = json::array(), callers = json::array(),
         bytesIn = json::array(), bytesOut = json::array(), inRate = json::array(),
         outRate = json::array(), hostUp = json::array();
    // Every column gets one entry a sample, so the same index means the same moment in all of
    // them.
    for (const HistorySample& s : samples) {
        time.push_back(s.time);
        lines.push_back(s.linesInUse);
        callers.push_back(s.callers);
        bytesIn.push_back(s.bytesIn);
        bytesOut.push_back(s.bytesOut);
        inRate.push_back(s.bytesInPerSecond);
        outRate.push_back(s.bytesOutPerSecond);
        hostUp.push_back(s.hostUp ? 1 : 0);
    }
    json out = {{"now", now},
                {"interval_seconds", 1},
                {"time", time},
                {"lines_in_use", lines},
                {"callers", callers},
                {"bytes_in", bytesIn},
                {"bytes_out", bytesOut},
                {"in_per_second", inRate},
                {"out_per_second", outRate},
                {"host_up", hostUp}};
    return out.dump();
}

std::string callsJson(const std::vector<CallSummary>& calls,
                      const std::array<uint64_t, kCallEnds.size()>& byEnd) {
    json list = json::array();
    for (const CallSummary& call : calls) {
        list.push_back(callJson(call));
    }
    json counts = json::object();
    // Goes over the known ends, not the calls, so an end that no call had is still listed, with
    // its count of 0.
    for (const CallEndName& end : kCallEnds) {
        counts[end.label] = byEnd[callEndIndex(end.end)];
    }
    json out = {{"calls", list}, {"by_end", counts}};
    // Names come from reverse lookups: whatever bytes they hold, the answer
    // stays valid JSON.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}
