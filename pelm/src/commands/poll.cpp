// The listener. It holds the perch's lock for its whole life (that is what
// makes the perch online), arms the doorbell before its first look at the
// inbox, and then alternates between handing over every pending message and
// sleeping on the doorbell. Standard input is never read.

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "failure.hpp"
#include "inbox.hpp"
#include "pelmery.hpp"
#include "perch_id.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/std_streams.hpp"
#include "platform/wake.hpp"
#include "post.hpp"
#include "report.hpp"

namespace pelm {
namespace {

void set_aside(const PerchPaths& perch, const std::string& name, const std::string& why) {
  warn("setting aside damaged message " + name + ": " + why);
  (void)platform::create_private_dirs(perch.corrupt);
  if (!platform::rename_replace(perch.claimed / name, perch.corrupt / name)) {
    std::error_code ec;
    fs::remove(perch.claimed / name, ec);
  }
}

// How long a listener waits before it tries again to claim a message it
// could not move (on Windows, a virus scanner or an indexer may hold a new
// file for a while): without a retry, the message would wait for the next
// send to wake the listener.
constexpr std::chrono::milliseconds kClaimRetry{200};

// How long a starting listener tries to take a lock that another process
// holds, and how often.
constexpr std::chrono::milliseconds kLockWait{300};
constexpr std::chrono::milliseconds kLockRetry{5};

struct Claimed {
  std::vector<std::string> names;  // moved to claimed/, oldest first
  bool left_behind = false;        // some message could not be moved
};

// Moves every inbox message to claimed/. A message that is gone (another
// process took it first) is simply skipped.
Claimed claim_inbox(const PerchPaths& perch) {
  Claimed claimed;
  for (auto& name : message_names(perch.inbox)) {
    if (platform::rename_replace(perch.inbox / name, perch.claimed / name)) {
      claimed.names.push_back(std::move(name));
    } else {
      std::error_code ec;
      claimed.left_behind = claimed.left_behind || fs::exists(perch.inbox / name, ec);
    }
  }
  return claimed;
}

// Prints the claimed messages `names`, in order, each one flushed before it
// is moved to read/. Returns how many were printed.
std::size_t hand_over(const PerchPaths& perch, const std::vector<std::string>& names) {
  std::size_t printed = 0;
  for (const auto& name : names) {
    std::string error;
    auto message = load_message(perch.claimed / name, &error);
    if (!message) {
      set_aside(perch, name, error);
      continue;
    }
    auto written = platform::write_stdout(format_for_listener(*message));
    if (!written) {
      // The message stays claimed; the next listener prints it again.
      throw Failure(kExitFailure,
                    "pelm: cannot write to standard output: " + written.error().display());
    }
    ++printed;
    auto moved = platform::rename_replace(perch.claimed / name, perch.read / name);
    if (!moved) {
      throw Failure(kExitFailure,
                    "pelm: cannot file message " + name + ": " + moved.error().display());
    }
  }
  return printed;
}

bool stop_requested(const PerchPaths& perch) {
  std::error_code ec;
  return fs::exists(perch.stop_request, ec);
}

}  // namespace

int cmd_poll(const std::string& id, bool setup, bool once, bool worker) {
  require_valid_id(id);
  PerchPaths perch(pelmery_dir(), id);
  if (!setup) {
    require_registered(perch);
  }
  ensure_perch_dirs(perch);
  // A request left over from an earlier listener must not end this one.
  std::error_code ec;
  fs::remove(perch.stop_request, ec);

  // `list`, `stop` and `session-resume` find out whether a listener runs by
  // taking its lock for an instant. A listener starting in that instant must
  // not mistake their probe for a running listener: a lock that stays taken
  // for kLockWait is one.
  auto lock = platform::FileLock::try_acquire(perch.lock);
  for (auto waited = std::chrono::milliseconds(0); lock && !lock.value() && waited < kLockWait;
       waited += kLockRetry) {
    std::this_thread::sleep_for(kLockRetry);
    lock = platform::FileLock::try_acquire(perch.lock);
  }
  if (!lock) {
    throw Failure(kExitFailure,
                  "pelm: cannot take " + perch.lock.string() + ": " + lock.error().display());
  }
  if (!lock.value()) {
    throw Failure(kExitFailure, "pelm: " + id + " already has a running listener");
  }

  auto previous = read_info(perch);
  std::string state = worker ? std::string(kStateWorking)
                             : (previous && !setup ? previous->state : std::string(kStateListener));
  InfoRecord record = fresh_record(id, state);
  if (record.session_id.empty() && previous) {
    record.session_id = previous->session_id;
  }
  register_perch(perch, record);
  if (setup) {
    say("READY:" + id);
  }

  auto wake = platform::WakeListener::arm(perch.dir);
  if (!wake) {
    throw Failure(kExitFailure, "pelm: cannot listen for " + id + ": " + wake.error().display());
  }
  sweep_stale_parts(perch);

  // The first batch also takes what an earlier listener claimed but did not
  // finish printing (it was killed); after that, claimed/ holds only what
  // this listener claims itself.
  bool first_batch = true;
  for (;;) {
    if (stop_requested(perch)) {
      fs::remove(perch.stop_request, ec);
      return kExitOk;
    }
    Claimed claimed = claim_inbox(perch);
    if (first_batch) {
      claimed.names = message_names(perch.claimed);
      first_batch = false;
    }
    std::size_t printed = hand_over(perch, claimed.names);
    if (once && printed > 0) {
      return kExitOk;
    }
    auto waited = claimed.left_behind ? wake.value().wait(kClaimRetry) : wake.value().wait();
    if (!waited) {
      throw Failure(kExitFailure, "pelm: waiting for messages failed: " + waited.error().display());
    }
    wake.value().drain();
  }
}

}  // namespace pelm
