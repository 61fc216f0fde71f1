#pragma once

#include <stdexcept>
#include <string>

// A run that cannot be trusted: a lost or changed byte, a peer that never
// answered, a binary that would not start. It ends the whole run, because
// a figure measured around it would mean nothing.
class BenchFailure : public std::runtime_error {
  public:
    explicit BenchFailure(const std::string& what) : std::runtime_error(what) {}
};
