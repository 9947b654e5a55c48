#include "pelm_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "platform/temp_dir.hpp"

namespace pelm_test {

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
    const std::string end = "\n__END__:" + m[3].str() + "\n";
    const std::size_t body = nl + 1;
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

namespace {

// Appends everything `pipe` delivers to `sink` under `mu`, then sets `eof`.
void collect(platform::PipeReader pipe, std::mutex& mu, std::condition_variable& cv,
             std::string& sink, bool* eof) {
  char buf[8192];
  for (;;) {
    auto n = pipe.is_open() ? pipe.read(buf) : platform::Result<std::size_t>(std::size_t{0});
    std::lock_guard lock(mu);
    if (!n || n.value() == 0) {
      if (eof != nullptr) {
        *eof = true;
      }
      cv.notify_all();
      return;
    }
    sink.append(buf, n.value());
    cv.notify_all();
  }
}

}  // namespace

Listener::Listener(platform::Child child, std::optional<std::string> input)
    : child_(std::move(child)) {
  auto out = child_.take_stdout();
  auto err = child_.take_stderr();
  reader_ = std::thread([this, out = std::move(out)]() mutable {
    collect(out ? std::move(*out) : platform::PipeReader(), mu_, cv_, out_, &eof_);
  });
  err_reader_ = std::thread([this, err = std::move(err)]() mutable {
    collect(err ? std::move(*err) : platform::PipeReader(), mu_, cv_, err_, nullptr);
  });
  if (auto in = child_.take_stdin()) {
    writer_ = std::thread([in = std::move(*in), input = std::move(input)]() mutable {
      if (input) {
        (void)in.write_all(*input);  // a child that exits without reading is no error
      }
      in.close();
    });
  }
}

Listener::~Listener() {
  kill_and_reap();
}

void Listener::join_threads() {
  for (auto* t : {&reader_, &err_reader_, &writer_}) {
    if (t->joinable()) {
      t->join();
    }
  }
}

void Listener::kill_and_reap() {
  if (!exit_code_) {
    (void)child_.kill();
    auto status = child_.wait();
    exit_code_ = status ? status.value().code() : -1;
  }
  join_threads();
}

bool Listener::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || eof_; }) &&
         out_.find(text) != std::string::npos;
}

bool Listener::wait_for_count(const std::string& text, std::size_t count,
                              std::chrono::milliseconds limit) {
  auto occurrences = [&] {
    std::size_t n = 0;
    for (auto pos = out_.find(text); pos != std::string::npos; pos = out_.find(text, pos + 1)) {
      ++n;
    }
    return n;
  };
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return occurrences() >= count || eof_; });
  return occurrences() >= count;
}

std::string Listener::output() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Listener::errors() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Listener::wait_for_error(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos; });
}

std::optional<int> Listener::wait_exit(std::chrono::milliseconds limit) {
  if (exit_code_) {
    return exit_code_;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child_.try_wait();
    if (status && status.value()) {
      exit_code_ = status.value()->code();
      join_threads();
      return exit_code_;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

bool Listener::running() {
  if (exit_code_) {
    return false;
  }
  auto status = child_.try_wait();
  if (status && status.value()) {
    exit_code_ = status.value()->code();
    return false;
  }
  return true;
}

void PelmTest::SetUp() {
  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    home_ = platform::temp_dir() / ("pelm-test-" + std::to_string(rng() % 1000000000));
    std::error_code ec;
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
  fs::remove_all(home_, ec);
}

platform::Command PelmTest::command(std::vector<std::string> args) {
  platform::Command cmd;
  // PELM_TEST_OTHER_BIN runs the tests against another build of pelm (an
  // older one, or one with a fault put in on purpose, to see a test fail).
  const char* other = std::getenv("PELM_TEST_OTHER_BIN");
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
  Listener running(std::move(child).value(), std::move(input));
  auto code = running.wait_exit(kRunLimit);
  if (!code) {
    running.kill_and_reap();
    ADD_FAILURE() << "`" << line << "` did not end within " << kRunLimit.count()
                  << " s and was killed; stderr: " << running.errors();
    return {-1, running.output(), running.errors()};
  }
  return {*code, running.output(), running.errors()};
}

std::unique_ptr<Listener> PelmTest::start(std::vector<std::string> args) {
  return start(command(std::move(args)));
}

std::unique_ptr<Listener> PelmTest::start(platform::Command cmd, std::optional<std::string> input) {
  cmd.in = input ? platform::Stdio::Pipe : platform::Stdio::Null;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(cmd);
  if (!child) {
    ADD_FAILURE() << "cannot start pelm: " << child.error().display();
    return nullptr;
  }
  return std::make_unique<Listener>(std::move(child).value(), std::move(input));
}

std::vector<std::string> PelmTest::files_in(const fs::path& dir) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

void PelmTest::write_file(const fs::path& path, const std::string& bytes) const {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string PelmTest::read_file(const fs::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pelm_test
