#pragma once

#include <string>

struct StatusView;

// /status.json: what the status screen shows, in plain units.
std::string statusJson(const StatusView& view);
