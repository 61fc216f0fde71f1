#pragma once

#include <string>

struct StatusView;

// /metrics in the Prometheus text format (version 0.0.4).
std::string statusMetrics(const StatusView& view);
