#include "support/SoakScale.h"

#include <cstdlib>
#include <cstring>

namespace SoakScale {

namespace {

// A soak scenario is bounded even when told otherwise: at most an hour.
constexpr long kMaxSeconds = 3600;
constexpr long kDefaultSeconds = 120;

}  // namespace

bool enabled() {
    const char* flag = std::getenv("VANT_SOAK");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

int pick(int quick, int soak) {
    return enabled() ? soak : quick;
}

std::chrono::seconds duration(std::chrono::seconds quick) {
    if (!enabled()) {
        return quick;
    }
    const char* text = std::getenv("VANT_SOAK_SECONDS");
    long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : kDefaultSeconds;
    if (seconds <= 0 || seconds > kMaxSeconds) {
        seconds = kDefaultSeconds;
    }
    return std::chrono::seconds(seconds);
}

}  // namespace SoakScale
