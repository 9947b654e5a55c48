/*
 * Builds the whole help screen as one string and prints nothing itself. help_text writes the usage
 * line, then passes each listed row of the option table to option_row, which lays out names and
 * hint on the left and hangs the text refilled by wrap_description beside or below them. Widths
 * are counted in characters rather than bytes, so UTF-8 text still lines up. A fixed explanation
 * closes the screen.
 */
#include "help_text.hpp"

#include <vector>

#include "option_table.hpp"

namespace harness {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  // Text of nothing but whitespace has no first character to keep; without this exit, substr would
  // get npos as its start and throw.
  if (b == std::string_view::npos) {
    return {};
  }
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): a two-byte "é" is one
// column.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

// Refills each line of the description into rows of at most `limit` columns.
std::vector<std::string> wrap_description(std::string_view description, std::size_t limit) {
  std::vector<std::string> rows;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string row;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t b = line.find_first_not_of(" \t\r\f\v", pos);
      if (b == std::string_view::npos) {
        break;
      }
      std::size_t e = line.find_first_of(" \t\r\f\v", b);
      if (e == std::string_view::npos) {
        e = line.size();
      }
      std::string_view word = line.substr(b, e - b);
      // The 1 is the joining space: with a limit of 54, a 50-column row still takes a 3-column
      // word (50 + 1 + 3 = 54), while a 4-column word starts a new row. A word wider than the
      // limit gets a row of its own, uncut.
      if (!row.empty() && columns(row) + 1 + columns(word) > limit) {
        rows.push_back(std::move(row));
        row.clear();
      }
      if (!row.empty()) {
        row += ' ';
      }
      row += word;
      pos = e;
    }
    // A blank line leaves the row empty and adds nothing, so empty lines in a description do not
    // show.
    if (!row.empty()) {
      rows.push_back(std::move(row));
    }
    if (nl == std::string_view::npos) {
      break;
    }
    rest = rest.substr(nl + 1);
  }
  return rows;
}

std::string option_row(const OptionDef& o) {
  constexpr std::size_t kDescColumn = 24;
  std::string row = "    ";
  if (o.short_name != 0) {
    row += '-';
    row += o.short_name;
    row += o.long_name.empty() ? " " : ", ";
  } else {
    // As wide as "-h, ", so that long names line up with or without a letter.
    row += "    ";
  }
  if (!o.long_name.empty()) {
    row += "--";
    row += o.long_name;
    row += ' ';
  }
  row += o.hint;
  const std::string indent = "\n" + std::string(kDescColumn, ' ');
  // "    -h, --help " is 15 columns and gets 9 spaces, so its description starts on the same line.
  // "--test-threads n_threads" already reaches column 32, so its description starts on the next
  // line.
  if (columns(row) < kDescColumn) {
    row.append(kDescColumn - columns(row), ' ');
  } else {
    row += indent;
  }
  std::vector<std::string> rows = wrap_description(o.description, 54);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      row += indent;
    }
    row += rows[i];
  }
  return row;
}

// Appended as it stands, without refilling, so its line breaks and indents are kept by hand.
constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    {.test = fn}       - An ordinary test: fn is a function without\n"
    "                         arguments, run as one test.\n"
    "    {.bench = fn}      - A benchmark: fn takes one argument, the\n"
    "                         benchmark timer (harness::Bencher&).\n"
    "    {.should_fail = ShouldFail::Yes}\n"
    "                       - This test passes only if its body fails (a check\n"
    "                         failure or an exception). With\n"
    "                         ShouldFail::YesWithText, .expected_text must be\n"
    "                         contained in the failure message.\n"
    "    {.ignore = true}   - The test is skipped in normal runs; run it with\n"
    "                         --ignored or --include-ignored.\n";

}  // namespace

std::string help_text(std::string_view program) {
  std::string out = "Usage: ";
  out += program;
  out += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionDef& o : option_table()) {
    if (!o.listed) {
      continue;
    }
    out += option_row(o);
    out += '\n';
  }
  out += "\n\n";
  out += kExplanation;
  out += '\n';
  return out;
}

}  // namespace harness
