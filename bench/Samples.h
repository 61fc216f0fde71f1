#pragma once

#include <cstddef>
#include <vector>

// Latency samples and the order statistics the report shows.
class Samples {
  public:
    void add(double value) { values.push_back(value); }
    void add(const Samples& more);
    size_t count() const { return values.size(); }
    // The nearest-rank percentile (p in 0..100); 0 when there are none.
    double percentile(double p) const;
    double max() const { return percentile(100); }
    // 0 when there are none.
    double mean() const;

  private:
    std::vector<double> values;
};
