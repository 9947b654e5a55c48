#pragma once

// Execution-time thresholds: the colors of a case's time in the report and
// the limit --ensure-time holds a case to.

#include <chrono>

#include "harness/harness.hpp"

namespace harness {

struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;

  bool operator==(const TimeThreshold&) const = default;
};

struct TimeOptions {
  bool ensure = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  // Unknown kinds are held to the unit thresholds.
  const TimeThreshold& for_kind(TestKind kind) const {
    switch (kind) {
      case TestKind::Integration:
        return integration;
      case TestKind::DocExample:
        return doc;
      case TestKind::Unit:
      case TestKind::Unknown:
        break;
    }
    return unit;
  }

  bool operator==(const TimeOptions&) const = default;
};

}  // namespace harness
