#include "invocation.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "words.hpp"

namespace pelm {
namespace {

// The shape of each command's plain form: its positional words (the first
// `required` of them needed) and its options, all of them flags.
struct Grammar {
  Command command;
  bool live;  // a word after "pelm live"
  std::string_view name;
  int required;
  int positionals;
  std::array<std::string_view, 3> flags;
};

constexpr std::array<Grammar, 14> kGrammar{{
    {Command::Setup, false, "setup", 1, 1, {"--worker"}},
    {Command::Deliver, false, "deliver", 1, 2, {}},
    {Command::Send, false, "send", 1, 2, {"--deferred"}},
    {Command::Poll, false, "poll", 1, 1, {"--setup", "--once", "--worker"}},
    {Command::Reply, false, "reply", 1, 2, {}},
    {Command::Stop, false, "stop", 0, 1, {"--all"}},
    {Command::List, false, "list", 0, 0, {"--all"}},
    {Command::SessionResume, false, "session-resume", 0, 0, {}},
    {Command::CleanupSession, false, "cleanup-session", 0, 0, {}},
    {Command::Reboot, false, "reboot", 0, 1, {}},
    {Command::LiveCommune, true, "commune", 0, 1, {}},
    {Command::LivePsycheUpload, true, "psyche-upload", 0, 1, {}},
    {Command::LivePsycheDownload, true, "psyche-download", 0, 1, {}},
    {Command::LiveSignoff, true, "signoff", 1, 2, {}},
}};

// A word that names a command could also be read as the start of one; the
// full front end decides what it means.
bool names_a_command(std::string_view word) {
  return word == "live" || std::any_of(kGrammar.begin(), kGrammar.end(),
                                       [&](const Grammar& g) { return g.name == word; });
}

const Grammar* find_grammar(bool live, std::string_view name) {
  for (const Grammar& g : kGrammar) {
    if (g.live == live && g.name == name) {
      return &g;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Invocation> parse_plain_command_line(int argc, const char* const* argv) {
  int next = 1;
  if (next < argc && std::string_view(argv[next]) == "live") {
    ++next;
  }
  const bool live = next == 2;
  if (next >= argc) {
    return std::nullopt;
  }
  const Grammar* grammar = find_grammar(live, argv[next]);
  if (grammar == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> words;
  std::array<bool, 3> seen{};
  for (int i = next + 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with('-')) {
      auto flag = std::find(grammar->flags.begin(), grammar->flags.end(), arg);
      if (flag == grammar->flags.end()) {
        return std::nullopt;
      }
      bool& was_seen = seen[static_cast<std::size_t>(flag - grammar->flags.begin())];
      if (was_seen) {
        return std::nullopt;
      }
      was_seen = true;
      continue;
    }
    if (arg.empty() || names_a_command(arg) ||
        words.size() >= static_cast<std::size_t>(grammar->positionals)) {
      return std::nullopt;
    }
    words.emplace_back(arg);
  }
  if (words.size() < static_cast<std::size_t>(grammar->required)) {
    return std::nullopt;
  }
  auto flag = [&](std::string_view name) {
    for (std::size_t i = 0; i < grammar->flags.size(); ++i) {
      if (grammar->flags[i] == name) {
        return seen[i];
      }
    }
    return false;
  };
  auto word = [&](std::size_t i) { return i < words.size() ? OptId(words[i]) : std::nullopt; };

  Invocation inv;
  inv.command = grammar->command;
  inv.worker = flag("--worker");
  inv.deferred = flag("--deferred");
  inv.setup = flag("--setup");
  inv.once = flag("--once");
  inv.all = flag("--all");
  switch (grammar->command) {
    case Command::Setup:
    case Command::Poll:
      inv.id = words[0];
      break;
    case Command::Deliver:
    case Command::Send:
    case Command::Reply:
      inv.to = words[0];
      inv.from = word(1);
      break;
    case Command::LiveSignoff:
      inv.bool_word = words[0];
      inv.opt_id = word(1);
      break;
    default:
      inv.opt_id = word(0);
      break;
  }
  // The checks the full front end makes beyond the shape of the line.
  if (inv.worker && grammar->command == Command::Poll && !inv.setup) {
    return std::nullopt;
  }
  if (grammar->command == Command::Stop && inv.opt_id.has_value() == inv.all) {
    return std::nullopt;
  }
  if (grammar->command == Command::LiveSignoff && !parse_bool_word(inv.bool_word)) {
    return std::nullopt;
  }
  return inv;
}

int run_invocation(const Invocation& inv) {
  switch (inv.command) {
    case Command::Setup:
      return cmd_setup(inv.id, inv.worker);
    case Command::Deliver:
      return cmd_deliver(inv.to, inv.from, Delivery::Deliver);
    case Command::Send:
      return cmd_deliver(inv.to, inv.from, inv.deferred ? Delivery::SendDeferred : Delivery::Send);
    case Command::Poll:
      return cmd_poll(inv.id, inv.setup, inv.once, inv.worker);
    case Command::Reply:
      return cmd_reply(inv.to, inv.from);
    case Command::Stop:
      return cmd_stop(inv.opt_id, inv.all);
    case Command::List:
      return cmd_list(inv.all);
    case Command::SessionResume:
      return cmd_session_resume();
    case Command::CleanupSession:
      return cmd_cleanup_session();
    case Command::Reboot:
      return cmd_reboot(inv.opt_id);
    case Command::LiveCommune:
      return cmd_live_commune(inv.opt_id);
    case Command::LivePsycheUpload:
      return cmd_live_psyche_upload(inv.opt_id);
    case Command::LivePsycheDownload:
      return cmd_live_psyche_download(inv.opt_id);
    case Command::LiveSignoff:
      return cmd_live_signoff(*parse_bool_word(inv.bool_word), inv.opt_id);
  }
  return kExitUsage;
}

}  // namespace pelm
