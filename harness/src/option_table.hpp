#pragma once

// The harness's options: names, values and descriptions, in the order of the
// help screen (duplicates are reported in this order too).

#include <array>
#include <optional>
#include <string_view>

namespace harness {

// Every option, by its place in the table (an index into option_table()).
namespace opt {
enum Id : int {
  kIncludeIgnored,
  kIgnored,
  kForceInProcess,
  kExcludeShouldFail,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kNoCaptureAlias,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kUnstable,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kCount,
};
}  // namespace opt

struct OptionDef {
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view hint;  // the value's name; empty: takes no value
  std::string_view description;
  bool listed = true;  // shown on the help screen

  bool takes_value() const { return !hint.empty(); }
  // The name errors about duplicates give: the long name, else the letter.
  std::string_view display_name() const {
    return long_name.empty() ? std::string_view(&short_name, 1) : long_name;
  }
};

const std::array<OptionDef, opt::kCount>& option_table();

// The option with this long name (matched whole) or short letter.
std::optional<opt::Id> find_long_option(std::string_view name);
std::optional<opt::Id> find_short_option(char letter);

}  // namespace harness
