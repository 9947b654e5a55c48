#pragma once

// Helpers for the tests of the session index (pelm/src/session_index.hpp),
// over PelmTest or PelmTracedTest: perches registered by pelm or by another
// tool, and which perch a send speaks for.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "pelm_fixture.hpp"

namespace pelm_test {

// One case of a table: a name, and what makes its situation.
struct Situation {
  const char* name;
  std::function<void()> make;
};

template <class Base>
class SessionIndexFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_EQ(this->pelm({"setup", "zeta"}).code, 0);
  }

  // Registers `id` with pelm for `session` (`--worker` in `more`).
  void setup_in(const std::string& session, const std::string& id,
                std::vector<std::string> more = {}) {
    this->set_session(session);
    std::vector<std::string> args = {"setup", id};
    args.insert(args.end(), more.begin(), more.end());
    CliRun r = this->pelm(args);
    this->set_session(std::nullopt);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // A perch that another tool registered, with a record of its own.
  void write_foreign_perch(const std::string& id, const std::string& session,
                           const std::string& started = "2026-01-01T00:00:00Z") {
    fs::create_directories(this->perch_dir(id) / "inbox");
    this->write_file(this->perch_dir(id) / "ready", "");
    this->write_file(this->perch_dir(id) / "info.json",
                     R"({"pelm_id":")" + id + R"(","pid":0,"mode":"listen","started":")" + started +
                         R"(","session_id":")" + session + R"(","state":"listener"})");
  }

  // Sets the start time in a record that pelm wrote (pelm tells it to the
  // second, too coarse to order perches set up one after another).
  void restart(const std::string& id, const std::string& started) {
    const fs::path info = this->perch_dir(id) / "info.json";
    this->write_file(info,
                     std::regex_replace(read_or_empty(info), std::regex(R"("started":"[^"]*")"),
                                        R"("started":")" + started + R"(")"));
  }

  // Whether `id` is registered with a record that carries `session`.
  bool carries(const std::string& id, const std::string& session) const {
    return fs::exists(this->perch_dir(id) / "ready") &&
           contains(read_or_empty(this->perch_dir(id) / "info.json"),
                    R"("session_id":")" + session + R"(")");
  }

  fs::path index_dir() const { return this->vesk() / "sessions"; }

  // The perch that `send` without FROM speaks for in `session`, from the
  // message it left for zeta: empty when it found none. `err` receives what
  // the send wrote on stderr.
  std::string caller_of(const std::string& session, std::string* err = nullptr) {
    this->set_session(session);
    CliRun sent = this->pelm({"send", "zeta"}, "who\n");
    this->set_session(std::nullopt);
    if (err != nullptr) {
      *err = sent.err;
    }
    if (sent.code != 0) {
      EXPECT_TRUE(contains(sent.err, "Could not determine your perch")) << sent.err;
      return "";
    }
    auto got = frames(this->pelm({"poll", "zeta", "--once"}).out);
    return got.size() == 1 ? got[0].from : "(" + std::to_string(got.size()) + " messages)";
  }
};

}  // namespace pelm_test
