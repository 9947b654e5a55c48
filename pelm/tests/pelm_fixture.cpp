/*
 * Runs pelm as a child process inside a private home directory made for each test, and decodes
 * what it prints. `command` ties a run to that home through its environment; the result goes
 * either to `run`, which waits for the exit within a limit, or to `start`, which hands back a
 * process still running. Output of `poll` goes through `frames`, and `plain` reduces it to sender
 * and text. Helpers that meet a problem mostly record a test failure and return a fallback value
 * instead of throwing, so callers must check pointers for null.
 */
#include "pelm_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "platform/temp_dir.hpp"

namespace pelm_test {

// Splits poll output by the byte count in each header, so a body may itself contain newlines or
// text that looks like a header. With `cut_tail`, an incomplete last frame is dropped without a
// failure, for output of a listener that was stopped while writing.
std::vector<Frame> frames(const std::string& out, bool cut_tail) {
  static const std::regex header(
      "__REPLY_TO__:([A-Za-z0-9._-]+) sender=unverified bytes=([0-9]+) end=([0-9a-f]{32})");
  std::vector<Frame> found;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t nl = out.find('\n', pos);
    std::smatch m;
    const std::string line = out.substr(pos, nl == std::string::npos ? nl : nl - pos);
    if (cut_tail && nl == std::string::npos) {
      return found;
    }
    if (nl == std::string::npos || !std::regex_match(line, m, header)) {
      ADD_FAILURE() << "no frame header at byte " << pos << " of: " << out;
      return found;
    }
    const std::size_t bytes = std::stoull(m[2].str());
    // The newline that opens the end line belongs to the frame, not to the body. For the 5-byte
    // body "once\n" the end line takes 42 bytes, so the next header starts 47 bytes after `body`.
    const std::string end = "\n__END__:" + m[3].str() + "\n";
    const std::size_t body = nl + 1;
    // A short tail counts as cut only if what is there fits: either the body has not gone past its
    // length, or the bytes after it are a beginning of the end line. Anything else falls through
    // to the failure below. The size test comes first because `compare` throws when its start lies
    // past the end of the string.
    if (cut_tail && out.size() < body + bytes + end.size() &&
        (out.size() <= body + bytes ||
         out.compare(body + bytes, std::string::npos, end, 0, out.size() - body - bytes) == 0)) {
      return found;  // cut short in its body or its end line
    }
    if (out.size() < body + bytes || out.compare(body + bytes, end.size(), end) != 0) {
      ADD_FAILURE() << "frame at byte " << pos << " is not closed by its end line: " << out;
      return found;
    }
    found.push_back({m[1].str(), out.substr(body, bytes)});
    pos = body + bytes + end.size();
  }
  return found;
}

// A newline is added only where the body lacks one: "all hands" and "all hands\n" give the same
// text. Tests that care about the exact bytes need `frames`.
std::string plain(const std::string& out, bool cut_tail) {
  std::string text;
  for (const Frame& f : frames(out, cut_tail)) {
    text += "__REPLY_TO__:" + f.from + "\n" + f.body;
    if (f.body.empty() || f.body.back() != '\n') {
      text += '\n';
    }
  }
  return text;
}

void PelmTest::SetUp() {
  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    home_ = platform::temp_dir() / ("pelm-test-" + std::to_string(rng() % 1000000000));
    std::error_code ec;
    // False without an error means that the directory already exists, so another number is tried;
    // sharing it would mix two tests' state. Errors other than file_exists end the setup.
    if (fs::create_directory(home_, ec)) {
      break;
    }
    ASSERT_FALSE(ec && ec != std::errc::file_exists) << ec.message();
  }
  fs::create_directories(home_ / ".claude");
  write_file(home_ / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
}

void PelmTest::TearDown() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  fs::remove_all(home_, ec);
}

platform::Command PelmTest::command(std::vector<std::string> args) {
  platform::Command cmd;
  // PELM_TEST_OTHER_BIN runs the tests against another build of pelm (an
  // older one, or one with a fault put in on purpose, to see a test fail).
  const char* other = std::getenv("PELM_TEST_OTHER_BIN");
  // An empty variable counts as unset.
  cmd.program = other != nullptr && *other != '\0' ? other : PELM_TEST_BIN;
  cmd.args = std::move(args);
  cmd.env = {{"HOME", home_.string()},
             {"USERPROFILE", home_.string()},
             {"VESK_HOME", vesk().string()},
             {"PELM_SESSION_ID", session_}};
  return cmd;
}

CliRun PelmTest::pelm(std::vector<std::string> args, std::optional<std::string> input) {
  return run(command(std::move(args)), std::move(input));
}

CliRun PelmTest::run(platform::Command cmd, std::optional<std::string> input) {
  cmd.in = cmd.out = cmd.err = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(cmd);
  if (!child) {
    ADD_FAILURE() << "cannot run " << cmd.program << ": " << child.error().display();
    return {};
  }
  std::string line = cmd.program;
  for (const auto& a : cmd.args) {
    line += " " + a;
  }
  Background running(std::move(child).value(), std::move(input));
  // The wait is bounded so that a hung command fails its own test instead of blocking the whole
  // run. The code -1 then matches no exit code a test expects, and the output gathered so far is
  // kept.
  auto code = running.wait_exit(kRunLimit);
  if (!code) {
    running.stop();
    ADD_FAILURE() << "`" << line << "` did not end within " << kRunLimit.count()
                  << " s and was killed; stderr: " << running.errors();
    return {-1, running.output(), running.errors()};
  }
  return {*code, running.output(), running.errors()};
}

std::unique_ptr<Background> PelmTest::hold_lock(const fs::path& lock, int byte) {
  platform::Command cmd;
  cmd.program = PELM_TEST_LOCK_HOLDER;
  cmd.args = {lock.string(), std::to_string(byte)};
  auto holder = start(cmd);
  // A started process does not hold the lock yet; waiting for its "held" line closes that gap. The
  // lock lasts as long as the process runs.
  if (!holder || !holder->wait_for("held\n", 10s)) {
    ADD_FAILURE() << "the lock holder did not take " << lock;
    return nullptr;
  }
  return holder;
}

std::unique_ptr<Background> PelmTest::start(std::vector<std::string> args) {
  return start(command(std::move(args)));
}

std::unique_ptr<Background> PelmTest::start(platform::Command cmd,
                                            std::optional<std::string> input) {
  auto started = Background::start(std::move(cmd), std::move(input));
  if (!started) {
    ADD_FAILURE() << "cannot start pelm: " << started.error().display();
    return nullptr;
  }
  return std::move(started).value();
}

bool PelmTest::wait_online(const std::vector<std::string>& ids, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        const std::string out = pelm({"list"}).out;
        // The space after the id keeps s1 from matching a line for s10.
        return std::all_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return contains(out, id + " "); });
      },
      limit);
}

bool PelmTest::deliver_batch(const std::string& id, int count, std::size_t filler) {
  const std::string dots(filler, '.');
  for (int i = 0; i < count; ++i) {
    // Message 7 with a filler of 3 is "#7#...\n". The number stands between two marks, so a search
    // for #1# does not hit #11#. Each send ends before the next begins.
    CliRun sent = pelm({"deliver", id, "s"}, "#" + std::to_string(i) + "#" + dots + "\n");
    if (sent.code != 0) {
      ADD_FAILURE() << "deliver #" << i << " to " << id << " exited " << sent.code << ": "
                    << sent.err;
      return false;
    }
  }
  return true;
}

// The output pipe is left to the caller, with no Background around it, and a failed spawn is
// returned rather than reported.
platform::Result<platform::Child> PelmTest::start_bare_poll(const std::string& id) {
  auto cmd = command({"poll", id});
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Null;
  return platform::Child::spawn(cmd);
}

std::vector<std::string> PelmTest::files_in(const fs::path& dir) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory gives an empty list, and an error while listing ends the loop instead of
  // throwing. Subdirectories are listed too, in no particular order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

fs::path PelmTest::leftover_dir(const std::string& id, const std::string& tag) const {
  const fs::path dir = vesk() / "pelmery" / ".removed";
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
  }
  // Only the parent is created. The returned path itself is left for the caller, which can rename
  // a perch onto it.
  return dir / (id + "-" + tag);
}

std::vector<std::string> PelmTest::leftovers() const {
  std::vector<std::string> found;
  for (const auto& name : files_in(vesk() / "pelmery" / ".removed")) {
    found.push_back(".removed/" + name);
  }
  for (const auto& name : files_in(vesk() / "pelmery")) {
    // `rfind` from position 0 is a prefix test. The folder .removed itself lacks the hyphen and is
    // not counted.
    if (name.rfind(".removed-", 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

std::vector<std::string> PelmTest::pelmery_entries() const {
  std::vector<std::string> names = files_in(vesk() / "pelmery");
  std::erase(names, ".removed");
  return names;
}

void PelmTest::write_file(const fs::path& path, const std::string& bytes) const {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so a command run next sees the full
  // content. Binary mode keeps newlines as given.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace pelm_test
