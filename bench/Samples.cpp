/*
 * Keeps samples in the order they come and works out each statistic when asked.
 */
#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <numeric>

void Samples::add(const Samples& more) {
    values.insert(values.end(), more.values.begin(), more.values.end());
}

double Samples::percentile(double p) const {
    if (values.empty()) {
        return 0;
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: for 5 samples, p 50 gives ceil(2.5) = 3, the third smallest; p 0 gives 0,
    // which the clamp lifts to 1.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

double Samples::mean() const {
    if (values.empty()) {
        return 0;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}
