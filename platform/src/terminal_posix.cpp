#include "platform/terminal.hpp"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// term.h names every capability as a macro; this one collides with ours.
#undef set_foreground

namespace platform {

namespace {

// terminfo's capability lookups return (char*)-1 for "not a string
// capability" and nullptr for "absent".
const char* capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<const char*>(-1) || *s == '\0') {
    return nullptr;
  }
  return s;
}

// Loads the terminal description once per process.
bool load_description() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    int err = 0;
    loaded = setupterm(nullptr, STDOUT_FILENO, &err) == OK;
  });
  return loaded;
}

class TerminfoColorizer final : public Colorizer {
 public:
  TerminfoColorizer(std::string setaf, std::string reset)
      : setaf_(std::move(setaf)), reset_(std::move(reset)) {}

  void set_foreground(int colour) override {
    const char* code = tiparm(setaf_.c_str(), colour);
    if (code != nullptr) {
      std::fwrite(code, 1, std::strlen(code), stdout);
    }
  }

  void reset() override { std::fwrite(reset_.data(), 1, reset_.size(), stdout); }

 private:
  std::string setaf_;
  std::string reset_;
};

}  // namespace

std::unique_ptr<Colorizer> Colorizer::for_stdout() {
  if (!load_description()) {
    return nullptr;
  }
  const char* setaf = capability("setaf");
  const char* reset = capability("sgr0");
  if (reset == nullptr) {
    reset = capability("op");
  }
  if (setaf == nullptr || reset == nullptr) {
    return nullptr;
  }
  return std::make_unique<TerminfoColorizer>(setaf, reset);
}

}  // namespace platform
