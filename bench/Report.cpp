/*
 * Collects figures and notes in the order they were added and renders them twice: as a fixed-width
 * table and as JSON. Both renderings get their ratio from ratioOf, whose negative result means
 * there is no ratio; the table then shows "-" and the JSON null. Notes appear only in the JSON.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>

namespace {

// Below this a baseline is measurement noise (one clock tick over ten
// seconds is 0.001 CPU seconds per second), and a ratio to it says nothing.
constexpr double kSmallestBaseline = 1e-3;

// Small fractions keep three decimals and everything else is rounded to a whole number: 0.25 gives
// "0.250", 42.7 gives "43" and 3 gives "3".
std::string number(double v) {
    char text[32];
    if (v != 0 && std::fabs(v) < 10 && v != std::round(v)) {
        std::snprintf(text, sizeof text, "%.3f", v);
    } else {
        std::snprintf(text, sizeof text, "%.0f", v);
    }
    return text;
}

std::string ratioText(const Figure& f) {
    double r = ratioOf(f);
    if (r < 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3gx", r);
    return text;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

// A value of 30 over a baseline of 20 gives 1.5. The threshold also keeps a zero baseline from
// being divided by.
double ratioOf(const Figure& f) {
    return std::fabs(f.baseline) < kSmallestBaseline ? -1 : f.value / f.baseline;
}

void Report::note(const std::string& key, const std::string& value) {
    notes.emplace_back(key, value);
}

std::string Report::table() const {
    std::string out;
    char line[256];
    // The widths are minimums, so a longer name pushes its row to the right. The row format below
    // must use the same widths.
    std::snprintf(line, sizeof line, "%-24s %-22s %12s %-7s %12s %-26s %8s\n", "measurement",
                  "figure", "value", "unit", "baseline", "baseline is", "ratio");
    out += line;
    // 117 is the sum of the seven column widths, 111, and the six spaces between them.
    out += std::string(117, '-') + "\n";
    for (const Figure& f : figures) {
        std::snprintf(line, sizeof line, "%-24s %-22s %12s %-7s %12s %-26s %8s\n",
                      f.section.c_str(), f.metric.c_str(), number(f.value).c_str(), f.unit.c_str(),
                      number(f.baseline).c_str(), f.baselineName.c_str(), ratioText(f).c_str());
        out += line;
    }
    return out;
}

std::string Report::json() const {
    std::string out = "{\n";
    for (const auto& [key, value] : notes) {
        // The comma is unconditional because the figures array always follows the notes.
        out += "  " + quoted(key) + ": " + quoted(value) + ",\n";
    }
    out += "  \"figures\": [\n";
    char values[160];
    for (size_t i = 0; i < figures.size(); i++) {
        const Figure& f = figures[i];
        double r = ratioOf(f);
        char ratio[32] = "null";
        if (r >= 0) {
            std::snprintf(ratio, sizeof ratio, "%.4g", r);
        }
        std::snprintf(values, sizeof values, "\"value\": %.6g, \"baseline\": %.6g, \"ratio\": %s",
                      f.value, f.baseline, ratio);
        out += "    {\"section\": " + quoted(f.section) + ", \"metric\": " + quoted(f.metric) +
               ", \"unit\": " + quoted(f.unit) + ", \"baseline_is\": " + quoted(f.baselineName) +
               ", " + values + "}" + (i + 1 < figures.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}\n";
}
