/*
 * Runs one case on the calling thread and turns its ending into an outcome in two steps. The body
 * is called first, with each exception caught and reduced to whether it failed and with what text;
 * that ending is then judged against what the case declares about failing. Around the call, the
 * thread's name, capture target and clock are set up and read back. Benchmark figures and the time
 * limit are applied last, since they matter only to a case that passed.
 */
#include "case_exec.hpp"

#include <chrono>
#include <exception>
#include <memory>

#include "capture.hpp"
#include "failure_header.hpp"
#include "platform/thread.hpp"
#include "text/quoted.hpp"

namespace harness {

namespace {

struct BodyEnd {
  bool failed = false;
  bool has_text = false;
  std::string message;
};

// Benchmark figures go out through `bench`, which is left untouched when the body throws. A case
// with neither function set ends as not failed.
BodyEnd call_body(const TestCase& test, bool measure, BenchFigures& bench) {
  try {
    if (test.test != nullptr) {
      test.test();
    } else if (test.bench != nullptr) {
      Bencher b(measure);
      test.bench(b);
      const Bencher::Summary& s = b.summary();
      bench.median_ns = s.median_ns;
      bench.spread_ns = s.spread_ns;
      bench.total_ns = s.total_ns;
      // Bytes per nanosecond times 1000 is megabytes per second: 4096 bytes in a median of 2048 ns
      // gives 2000. The division is integral, and a zero median must be kept out of it.
      if (b.bytes != 0 && s.median_ns != 0) {
        bench.mb_per_second = b.bytes * 1000 / s.median_ns;
      }
    }
    return {};
  } catch (const failure::CheckFailure& f) {
    return {true, true, f.message};
  } catch (...) {
    // Exceptions carry no position: the header names the case's declaration.
    const detail::ExceptionText e = detail::current_exception();
    std::string file(test.source_file);
    failure::report("uncaught exception of type " + detail::describe(e),
                    SourcePos{file.c_str(), test.start_line, test.start_col});
    return {true, e.what.has_value(), e.what.value_or(std::string())};
  }
}

Outcome outcome_of(const TestCase& test, const BodyEnd& end) {
  Outcome o;
  auto did_not_fail = [&] {
    o.kind = OutcomeKind::FailedWithNote;
    std::string note = "test did not fail as expected";
    if (!test.source_file.empty()) {
      note += " at " + std::string(test.source_file) + ":" + std::to_string(test.start_line) + ":" +
              std::to_string(test.start_col);
    }
    o.text = std::move(note);
  };
  switch (test.should_fail) {
    case ShouldFail::No:
      o.kind = end.failed ? OutcomeKind::Failed : OutcomeKind::Passed;
      break;
    case ShouldFail::Yes:
      if (end.failed) {
        o.kind = OutcomeKind::Passed;
      } else {
        did_not_fail();
      }
      break;
    case ShouldFail::YesWithText:
      if (!end.failed) {
        // A failure without text, such as a thrown int, cannot satisfy an expected text, so it
        // gets its own note.
        did_not_fail();
      } else if (!end.has_text) {
        o.kind = OutcomeKind::FailedWithNote;
        o.text =
            "expected a failure with a text message,\n found a failure without one\n"
            "     expected text: " +
            text::quoted(test.expected_text);
      } else if (end.message.find(test.expected_text) != std::string::npos) {
        o.kind = OutcomeKind::Passed;
      } else {
        o.kind = OutcomeKind::FailedWithNote;
        o.text = "failure message did not contain the expected text\n   failure message: " +
                 text::quoted(end.message) +
                 ",\n     expected text: " + text::quoted(test.expected_text);
      }
      break;
  }
  return o;
}

}  // namespace

Finished execute_case(const TestCase& test, std::size_t slot, const ExecSettings& settings) {
  platform::set_current_thread_name(test.name);
  failure::set_thread_name(test.name);

  std::shared_ptr<capture::Buffer> buffer;
  if (settings.capture) {
    buffer = std::make_shared<capture::Buffer>();
    capture::set_target(buffer);
  }
  std::chrono::steady_clock::time_point started;
  if (settings.time.has_value()) {
    started = std::chrono::steady_clock::now();
  }

  Finished done;
  done.slot = slot;
  BodyEnd end = call_body(test, settings.measure_benchmarks, done.outcome.bench);

  if (settings.time.has_value()) {
    done.time = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
  }
  if (buffer) {
    // Pool threads go on to other cases, so the target is dropped before the buffer is emptied.
    // Threads the case started may still hold the buffer; what they append after take() is not in
    // this output.
    capture::set_target(nullptr);
    done.output = buffer->take();
  }
  failure::set_thread_name("<unnamed>");

  // outcome_of() builds a fresh Outcome, so the figures must be saved before the assignment
  // overwrites them.
  BenchFigures bench = done.outcome.bench;
  done.outcome = outcome_of(test, end);
  if (done.outcome.kind == OutcomeKind::Passed && settings.measure_benchmarks &&
      test.bench != nullptr) {
    done.outcome.kind = OutcomeKind::Measured;
    done.outcome.bench = bench;
    done.time.reset();
  }
  // Reaching the critical time exactly already counts: 100 ms against a limit of 100 ms turns a
  // pass into TimeLimit. Failed cases and measured benchmarks keep their kind.
  if (done.outcome.kind == OutcomeKind::Passed && settings.time.has_value() &&
      settings.time->ensure && done.time &&
      *done.time >= settings.time->for_kind(test.kind).critical) {
    done.outcome.kind = OutcomeKind::TimeLimit;
  }
  return done;
}

}  // namespace harness
