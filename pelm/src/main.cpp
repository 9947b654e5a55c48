// pelm: messaging between agent sessions on one machine. The exit statuses
// are failure.hpp's; what each covers is told in the grammar table
// (grammar.cpp), from which --help and the manual page say it.

#include <exception>
#include <new>
#include <string>

#include "command_line.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "invocation.hpp"
#include "platform/std_streams.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must not lend its
  // number to a file (a message printed into the perch's lock file).
  if (!platform::guard_standard_streams()) {
    return pelm::kExitFailure;
  }
  // pelm starts no processes: a reader that went away is a write error here.
  platform::report_broken_pipes_as_errors();
  // What was being done when memory ran out, for the one line that says so.
  std::string doing = "reading the command line";
  try {
    const pelm::CommandLine line = pelm::parse_command_line(argc, argv);
    switch (line.outcome) {
      case pelm::CommandLine::Outcome::Help:
        pelm::print(line.text);
        return pelm::kExitOk;
      case pelm::CommandLine::Outcome::Mistake:
        (void)platform::write_stderr(line.text);
        return pelm::kExitUsage;
      case pelm::CommandLine::Outcome::Run:
        break;
    }
    doing = "running '" + pelm::command_name(line.invocation) + "'";
    return pelm::run_invocation(line.invocation);
  } catch (const std::bad_alloc&) {
    // Every store is whole or nothing: what was stored before stays, and the
    // rest was not done. Written without allocating.
    (void)platform::write_stderr("pelm: out of memory while ");
    (void)platform::write_stderr(doing);
    (void)platform::write_stderr(
        ": the system gave pelm no more memory, so it stopped there (stored messages are "
        "kept)\n");
    return pelm::kExitFailure;
  } catch (const pelm::Failure& f) {
    pelm::say(f.what());
    return f.status();
  } catch (const std::exception& e) {
    pelm::say(std::string("pelm: ") + e.what());
    return pelm::kExitFailure;
  }
}
