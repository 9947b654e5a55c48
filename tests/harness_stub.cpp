// TEMPORARY: a minimal stand-in for the harness library, used only while the
// harness target does not exist yet (see tests/CMakeLists.txt). It supports
// filters, --exact, --test-threads, --list and the JSON listing, and writes
// the pretty report's failure sections. To be removed with the harness.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace harness {

namespace {
// Carries a failed check from fail() to the worker that runs the case. It has no std::exception
// base, so a test's own handler for that type does not swallow it.
struct CheckFailure {
  std::string message;
  SourcePos pos;
};
}  // namespace

void fail(std::string message, SourcePos pos) {
  throw CheckFailure{std::move(message), pos};
}

namespace detail {
// Fills each "{}" with the next argument. Placeholders beyond the arguments stay as text and
// surplus arguments are dropped: "{} of {}" with the single argument "3" gives "3 of {}". Inserted
// text is not scanned again.
std::string format_impl(std::string_view fmt, const std::string* args, std::size_t n) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '{' && i + 1 < fmt.size() && fmt[i + 1] == '}' && next < n) {
      out += args[next++];
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}
}  // namespace detail

// Reads the options, selects the cases, then either lists them or runs them on a pool of threads.
// It returns after a listing or when no case failed; otherwise it ends the process.
void run(std::span<const std::string> args, std::span<const TestCase> cases) {
  std::vector<std::string> filters;
  bool exact = false;
  bool list = false;
  bool json = false;
  // May be 0 when the count is unknown; the pool below starts at least one thread.
  unsigned threads = std::thread::hardware_concurrency();
  // Starts at 1 because the first argument is the program's name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--exact") {
      exact = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--format" && i + 1 < args.size()) {
      json = args[++i] == "json";
    } else if (a == "-Z" && i + 1 < args.size()) {
      // Skips the option's value, which would otherwise become a filter and deselect cases.
      ++i;
    } else if (a == "--test-threads" && i + 1 < args.size()) {
      threads = static_cast<unsigned>(std::stoul(args[++i]));
    } else {
      filters.push_back(a);
    }
  }
  // Points into `cases`, which must stay alive until the workers are joined.
  std::vector<const TestCase*> selected;
  for (const TestCase& c : cases) {
    bool keep = filters.empty();
    for (const std::string& f : filters) {
      // One matching filter is enough. The filter "native_stop" selects both native_stop_all and
      // native_stop_nonexistent, but with --exact it selects neither.
      keep = keep || (exact ? c.name == f : c.name.find(f) != std::string_view::npos);
    }
    if (keep) {
      selected.push_back(&c);
    }
  }
  if (list) {
    if (json) {
      std::printf("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
      for (const TestCase* c : selected) {
        // The names are string views without a sure terminator, so each is printed with its
        // length.
        std::printf(
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"%.*s\", \"ignore\": "
            "false, \"ignore_message\": \"\", \"source_path\": \"%.*s\", \"start_line\": %u, "
            "\"start_col\": %u, \"end_line\": %u, \"end_col\": %u }\n",
            static_cast<int>(c->name.size()), c->name.data(),
            static_cast<int>(c->source_file.size()), c->source_file.data(), c->start_line,
            c->start_col, c->end_line, c->end_col);
      }
    } else {
      for (const TestCase* c : selected) {
        std::printf("%.*s: test\n", static_cast<int>(c->name.size()), c->name.data());
      }
    }
    return;
  }
  std::printf("\nrunning %zu tests\n", selected.size());
  std::fflush(stdout);
  // Guards next, passed, hint and failures, and keeps each result line whole.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> failures;
  bool hint = true;
  std::size_t passed = 0;
  std::size_t next = 0;
  auto worker = [&] {
    while (true) {
      const TestCase* c = nullptr;
      {
        // The lock covers only the claim of a case, so that the cases themselves run side by side.
        std::lock_guard<std::mutex> lock(m);
        if (next == selected.size()) {
          return;
        }
        c = selected[next++];
      }
      std::string captured;
      bool ok = true;
      try {
        c->test();
      } catch (const CheckFailure& f) {
        ok = false;
        // Built on the thread that ran the case, since the system call gives the id of its caller.
        captured = "\nthread '" + std::string(c->name) + "' (" +
                   std::to_string(::syscall(SYS_gettid)) + ") panicked at " + f.pos.file + ":" +
                   std::to_string(f.pos.line) + ":" + std::to_string(f.pos.column) + ":\n" +
                   f.message + "\n";
      }
      std::lock_guard<std::mutex> lock(m);
      // Only the first failure to get here carries the note; hint is cleared under the same lock.
      if (!ok && hint) {
        captured +=
            "note: run with `HARNESS_BACKTRACE=1` environment variable to display a "
            "backtrace\n";
        hint = false;
      }
      std::printf("test %.*s ... %s\n", static_cast<int>(c->name.size()), c->name.data(),
                  ok ? "ok" : "FAILED");
      std::fflush(stdout);
      if (ok) {
        ++passed;
      } else {
        // Failures are kept in the order they finish, which can differ from the table's order with
        // several threads.
        failures.emplace_back(std::string(c->name), captured);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    pool.emplace_back(worker);
  }
  // After the joins no worker is left, so the summary reads the counters without the lock.
  for (std::thread& t : pool) {
    t.join();
  }
  if (!failures.empty()) {
    std::printf("\nfailures:\n\n");
    for (const auto& [name, out] : failures) {
      std::printf("---- %s stdout ----\n%s\n", name.c_str(), out.c_str());
    }
    std::printf("\nfailures:\n");
    for (const auto& f : failures) {
      std::printf("    %s\n", f.first.c_str());
    }
  }
  // The filtered count is what selection left out: 22 cases with 2 selected give 20.
  std::printf(
      "\ntest result: %s. %zu passed; %zu failed; 0 ignored; 0 measured; %zu filtered "
      "out; finished in 0.00s\n\n",
      failures.empty() ? "ok" : "FAILED", passed, failures.size(), cases.size() - selected.size());
  std::fflush(stdout);
  if (!failures.empty()) {
    // Does not return, so a caller's own return value counts only when no case failed.
    std::exit(101);
  }
}

void run(int argc, char** argv, std::span<const TestCase> cases) {
  std::vector<std::string> args(argv, argv + argc);
  run(args, cases);
}

}  // namespace harness
