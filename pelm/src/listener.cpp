#include "listener.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console_lines.hpp"
#include "failure.hpp"
#include "history.hpp"
#include "message_store.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "platform/wake.hpp"
#include "post.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

// Moves a damaged message to corrupt/. One that cannot be moved there (a
// full disk, a file in corrupt/'s place) stays in claimed/, where the next
// listener looks at it again: a message is never deleted for being damaged.
void set_aside(const PerchPaths& perch, const std::string& name, const std::string& why) {
  auto made = platform::create_private_dir(perch.corrupt);
  auto moved = made ? platform::rename_replace(perch.claimed / name, perch.corrupt / name)
                    : platform::Status(made.error());
  if (moved) {
    warn("setting aside damaged message " + shown(name) + ": " + shown(why));
    return;
  }
  warn("cannot set aside damaged message " + shown(name) + " (" + shown(why) +
       "): " + moved.error().display() + "; it stays in " + perch.claimed.string());
}

// How long a listener waits before it tries again to claim a message it
// could not move (on Windows, a virus scanner or an indexer may hold a new
// file for a while): without a retry, the message would wait for the next
// send to wake the listener.
constexpr std::chrono::milliseconds kClaimRetry{200};
// How long `poll --once` goes on trying such a message after it printed the
// others before it gives up and fails (the message waits for the next poll).
constexpr std::chrono::seconds kOnceClaimLimit{5};

// How often a printed message is tried to be filed in read/ before the
// listener gives up (the message then stays claimed and is printed again).
constexpr int kFileAttempts = 3;

// A listener takes the oldest kBatchNames messages at a time, found in one
// pass over the inbox that holds no more names than that, and reads ahead
// at most kReadAheadBytes of them (or one message, however long) before it
// prints them: its memory does not grow with the backlog.
constexpr std::size_t kBatchNames = 2048;
constexpr std::size_t kReadAheadBytes = 4u * 1024u * 1024u;

// A stop request is looked for before the first message of a batch and then
// between two messages once this long has passed since the last look (a
// file lookup per message would cost more than the rest of a short one).
constexpr std::chrono::milliseconds kStopLook{2};

// Under PELM_DURABLE=1, flushes the folders a hand-over step renamed
// between, so that a power cut repeats at most the message being printed.
void flush_moves(const fs::path& from, const fs::path& to) {
  flush_dir_if_durable(to);
  flush_dir_if_durable(from);
}

struct Claimed {
  std::vector<std::string> names;  // moved to claimed/, oldest first
  std::string left_behind;         // why some message could not be moved, or empty
};

// Moves the oldest kBatchNames inbox messages (those older than `before`,
// when given) to claimed/. A message that is gone (another process took it
// first) is simply skipped.
Claimed claim_inbox(const PerchPaths& perch, const std::optional<std::string>& before) {
  Claimed claimed;
  for (auto& name : message_names(perch.inbox, kBatchNames)) {
    if (before && name >= *before) {
      break;
    }
    auto moved = platform::rename_replace(perch.inbox / name, perch.claimed / name);
    if (moved) {
      claimed.names.push_back(std::move(name));
    } else if (claimed.left_behind.empty() && path_exists(perch.inbox / name)) {
      claimed.left_behind = moved.error().display();
    }
  }
  if (!claimed.names.empty()) {
    flush_moves(perch.inbox, perch.claimed);
  }
  return claimed;
}

bool stop_requested(const PerchPaths& perch) {
  std::error_code ec;
  return fs::exists(perch.stop_request, ec);
}

// A message this listener claimed but will not print goes back to the inbox
// (or, failing that, stays claimed: the next listener prints claimed ones first).
void unclaim(const PerchPaths& perch, const std::string& name) {
  (void)platform::rename_replace(perch.claimed / name, perch.inbox / name);
}

// Reads the message `name` from claimed/. Nothing when it is gone, or was
// damaged and set aside. Throws Failure when it cannot be read (it stays
// claimed). A file larger than any message pelm writes is set aside after
// reading no more than that: a planted giant must not exhaust memory.
std::optional<Message> load_claimed(const PerchPaths& perch, const std::string& name) {
  std::string damage;
  std::optional<Message> message;
  try {
    message = read_message(perch.claimed / name, &damage);
  } catch (const Failure& f) {
    // An I/O error says nothing about the message: it stays where it is.
    throw Failure(f.status(), std::string(f.what()) + " (it waits for the next poll)");
  }
  if (!message && !damage.empty()) {
    set_aside(perch, name, damage);
  }
  return message;
}

// Passes the claimed message `name` on and files it in read/. Throws
// Failure when it cannot be passed on or filed (it stays claimed; the next
// listener hands it over again).
void hand_over_one(const PerchPaths& perch, const std::string& name, const Message& message,
                   const Listener::PassOn& pass_on) {
  pass_on(message);
  auto moved = platform::rename_replace(perch.claimed / name, perch.read / name);
  for (int attempt = 1; !moved && attempt < kFileAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    moved = platform::rename_replace(perch.claimed / name, perch.read / name);
  }
  if (!moved) {
    throw Failure(kExitFailure, "pelm: cannot file message " + shown(name) +
                                    " (the next poll prints it again): " + moved.error().display());
  }
  flush_moves(perch.claimed, perch.read);
}

struct Handed {
  std::size_t printed = 0;
  bool stopped = false;  // a stop request came; the rest went back to the inbox
};

// Passes the claimed messages `names` on, in order, each one before it is
// moved to read/; the history index names each before it is filed. A stop
// request is honoured between two messages.
Handed hand_over(const PerchPaths& perch, History& history, const std::vector<std::string>& names,
                 const Listener::PassOn& pass_on) {
  Handed handed;
  struct Loaded {
    std::string name;
    Message message;
  };
  std::size_t next = 0;
  auto next_look = std::chrono::steady_clock::time_point::min();
  while (next < names.size()) {
    std::vector<Loaded> group;
    std::vector<History::Filing> filings;
    for (std::size_t bytes = 0; next < names.size() && (group.empty() || bytes < kReadAheadBytes);
         ++next) {
      if (auto message = load_claimed(perch, names[next])) {
        bytes += message->body.size();
        filings.push_back({message->header.from, names[next]});
        group.push_back({names[next], std::move(*message)});
      }
    }
    history.before_filing(filings);
    for (std::size_t i = 0; i < group.size(); ++i) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_look && stop_requested(perch)) {
        handed.stopped = true;
        for (std::size_t j = i; j < group.size(); ++j) {
          unclaim(perch, group[j].name);
        }
        for (std::size_t j = next; j < names.size(); ++j) {
          unclaim(perch, names[j]);
        }
        return handed;
      }
      if (now >= next_look) {
        next_look = now + kStopLook;
      }
      hand_over_one(perch, group[i].name, group[i].message, pass_on);
      history.filed(group[i].name);
      ++handed.printed;
    }
  }
  return handed;
}

// Test hook: PELM_TEST_SCAN_PAUSE_MS holds a starting listener for that many
// milliseconds after its first inbox scan, before it first waits, so that a
// test can send in exactly that window: the ring must find the doorbell
// armed (it was, before the scan). Unset in normal use.
void test_pause_after_first_scan() {
  auto pause = scan_pause_from_env();
  if (!pause) {
    return;
  }
  say("pelm: test hook: pausing after the first inbox scan");
  std::this_thread::sleep_for(*pause);
}

}  // namespace

Listener Listener::open(const std::string& id, const Options& options) {
  const fs::path pelmery = pelmery_dir();
  PerchPaths perch(pelmery, id);
  sweep_removed(pelmery, id);
  // The guard keeps a clean-up, a `setup` and another starting listener away
  // until this one holds the listener byte and has written its record; a
  // clean-up that moved the perch away meanwhile is followed (guard_perch).
  // Nothing but a listener takes the listener byte, so finding it held means
  // that one runs: `list` and `stop` only look at it. A removal that a
  // clean-up left half done is finished first.
  if (!options.setup) {
    settle_left_removal(perch);
  }
  platform::FileLock guard = guard_perch(perch, !options.setup);
  std::optional<platform::FileLock> lock = take_listener_lock(perch);
  if (!lock) {
    throw Failure(kExitFailure, "pelm: " + id + " already has a running listener");
  }
  // A request left over from an earlier listener must not end this one.
  std::error_code ec;
  fs::remove(perch.stop_request, ec);
  if (!options.setup && !path_exists(perch.ready)) {
    throw no_perch(id);  // a clean-up marked it and was killed
  }

  auto previous = read_info(perch);
  std::string state =
      options.worker ? std::string(kStateWorking)
                     : (previous && !options.setup ? previous->state : std::string(kStateListener));
  InfoRecord record = fresh_record(id, state);
  // Kept beside the pid, so that `stop` never takes a process that reused it
  // for this listener.
  record.pid_start = platform::process_start_token(record.pid).value_or(0);
  if (record.session_id.empty() && previous) {
    record.session_id = previous->session_id;
  }
  register_or_describe(perch, record);
  return Listener(std::move(perch), options, std::move(*lock));  // the guard goes
}

void Listener::run(const PassOn& pass_on) {
  const PerchPaths& perch = perch_;
  const bool once = options_.once;
  auto wake = platform::WakeListener::arm(perch.dir);
  if (!wake) {
    throw Failure(kExitFailure,
                  "pelm: cannot listen for " + perch.id + ": " + wake.error().display());
  }
  sweep_stale_parts(perch);

  History history(perch, options_.keep);
  std::error_code ec;

  // What an earlier listener claimed but did not finish printing (it was
  // killed) is printed first; after that, claimed/ holds only what this
  // listener claims itself.
  std::size_t printed = 0;
  for (;;) {
    auto leftovers = message_names(perch.claimed, kBatchNames);
    if (leftovers.empty()) {
      break;
    }
    Handed handed = hand_over(perch, history, leftovers, pass_on);
    if (handed.stopped) {
      fs::remove(perch.stop_request, ec);
      return;
    }
    printed += handed.printed;
    if (handed.printed == 0) {
      break;  // only damaged ones that could not be set aside are left
    }
  }
  bool claim_failure_reported = false;
  bool first_wait = true;
  std::optional<std::string> before;
  std::optional<std::chrono::steady_clock::time_point> give_up;
  for (;;) {
    if (stop_requested(perch)) {
      fs::remove(perch.stop_request, ec);
      return;
    }
    // One pass takes the inbox batch by batch until it is empty. With
    // --once, what arrives after the pass began waits for the next poll,
    // once something was printed, so that a steady flow cannot keep it.
    if (once && printed == 0) {
      before = new_message_name();
    }
    std::string left_behind;
    for (;;) {
      Claimed claimed = claim_inbox(perch, printed > 0 ? before : std::nullopt);
      if (left_behind.empty()) {
        left_behind = claimed.left_behind;
      }
      if (claimed.names.empty()) {
        break;
      }
      Handed handed = hand_over(perch, history, claimed.names, pass_on);
      if (handed.stopped) {
        fs::remove(perch.stop_request, ec);
        return;
      }
      printed += handed.printed;
    }
    if (!left_behind.empty() && !claim_failure_reported) {
      warn("cannot take messages out of " + perch.inbox.string() + " (" + left_behind +
           "); trying again every " + std::to_string(kClaimRetry.count()) + " ms");
    }
    claim_failure_reported = !left_behind.empty();
    if (once && printed > 0) {
      if (left_behind.empty()) {
        return;
      }
      // Done only when what waited has been printed: the rest is tried again.
      auto now = std::chrono::steady_clock::now();
      if (!give_up) {
        give_up = now + kOnceClaimLimit;
      } else if (now >= *give_up) {
        throw Failure(kExitFailure, "pelm: messages left in " + perch.inbox.string() +
                                        " could not be taken (" + left_behind +
                                        "); they wait for the next poll");
      }
    }
    if (first_wait) {
      test_pause_after_first_scan();
      first_wait = false;
    }
    auto waited = left_behind.empty() ? wake.value().wait() : wake.value().wait(kClaimRetry);
    if (!waited) {
      throw Failure(kExitFailure, "pelm: waiting for messages failed: " + waited.error().display());
    }
    wake.value().drain();
  }
}

}  // namespace pelm
