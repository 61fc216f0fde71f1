#pragma once

#include <array>
#include <cstddef>

// How a call ended, as the recent calls and vant_calls_total tell it. A new
// way to end a call is one more value and one more row in kCallEnds: the
// JSON, the metrics and the page take their texts from that table.
enum class CallEnd {
    HostHungUp,
    CallerHungUp,
    Busy,
    Down,
    Refused,
    // A host that went silent in mid-call, given up by the circuit.
    HostStoppedAnswering,
    ShutDown,
    // Hung up through the control socket.
    SysopHungUp,
};

struct CallEndName {
    CallEnd end;
    // For people: the page's table.
    const char* text;
    // For machines: the JSON's "ended" and the metrics' outcome label.
    const char* label;
};

inline constexpr std::array<CallEndName, 8> kCallEnds{{
    {CallEnd::HostHungUp, "host hung up", "host_hung_up"},
    {CallEnd::CallerHungUp, "caller hung up", "caller_hung_up"},
    {CallEnd::Busy, "busy", "busy"},
    {CallEnd::Down, "down", "down"},
    {CallEnd::Refused, "refused", "refused"},
    {CallEnd::HostStoppedAnswering, "host stopped answering", "host_stopped_answering"},
    {CallEnd::ShutDown, "shut down", "shut_down"},
    {CallEnd::SysopHungUp, "hung up by the sysop", "sysop_hung_up"},
}};

inline constexpr size_t callEndIndex(CallEnd end) {
    return static_cast<size_t>(end);
}

inline constexpr const CallEndName& callEndName(CallEnd end) {
    return kCallEnds[callEndIndex(end)];
}

static_assert(
    [] {
        for (size_t i = 0; i < kCallEnds.size(); ++i) {
            if (callEndIndex(kCallEnds[i].end) != i) {
                return false;
            }
        }
        return true;
    }(),
    "kCallEnds lists every end once, in the enum's order");
