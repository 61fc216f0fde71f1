#pragma once

#include <string>
#include <vector>

// One measured figure beside the baseline measured in the same run.
struct Figure {
    std::string section;  // "1 keystroke", "3 many callers (16)", ...
    std::string metric;   // "p50", "host->caller", ...
    std::string unit;     // "us", "KiB/s", ...
    double value = 0;
    std::string baselineName;
    double baseline = 0;
};

// The table on standard output and the same figures as JSON.
class Report {
  public:
    void add(const Figure& figure) { figures.push_back(figure); }
    void note(const std::string& key, const std::string& value);

    std::string table() const;
    std::string json() const;

  private:
    std::vector<Figure> figures;
    std::vector<std::pair<std::string, std::string>> notes;
};

// value / baseline, or a negative number when the baseline is too small
// to divide by (an idle process that used no measurable CPU).
double ratioOf(const Figure& figure);
