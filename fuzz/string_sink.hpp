#pragma once

// A report writer's output kept in a string, for the report fuzz targets.

#include <string>
#include <string_view>

#include "report.hpp"

namespace fuzz {

class StringSink final : public harness::ReportSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  void set_color(harness::TextColor) override {}
  void reset_color() override {}
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fuzz
