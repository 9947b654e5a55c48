#pragma once

// The perch's history: the messages handed over, in read/, and the index of
// the latest message per sender (history_index.hpp) that keeps `reply` fast
// however long the history grows.
//
// Retention: the listener keeps the newest PELM_HISTORY_KEEP messages of
// read/ (1000 unless set) and, beyond them, the latest message from every
// sender, the one the index names, so that `reply` answers as before and an
// index rebuilt from read/ comes out the same. Older messages are deleted as
// new ones are filed, one for one, never by a scan of the whole history.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history_index.hpp"
#include "paths.hpp"

namespace pelm {

// The listener's side: it alone files messages in read/, and it holds the
// perch's lock while it does, so its copy of the index is the true one.
class History {
 public:
  // Loads the index (rebuilding it when missing or damaged, or naming a
  // message that is nowhere) and prunes read/ down to `keep`.
  History(const PerchPaths& perch, std::size_t keep);

  struct Filing {
    std::string from;
    std::string name;
  };
  // Before `messages` are filed in read/: notes them in the index and writes
  // the index when it changed. Throws Failure when the index can neither be
  // written nor removed (a stale index would give wrong answers).
  void before_filing(const std::vector<Filing>& messages);

  // After the message `name` was filed in read/: deletes what falls out of
  // the retention.
  void filed(const std::string& name);

 private:
  void save();
  void forget(const std::string& name);
  void prune();

  const PerchPaths& perch_;
  std::size_t keep_;
  HistoryIndex index_;
  std::set<std::string> named_;   // the names the index holds
  std::set<std::string> recent_;  // read/ names within the newest keep_ (and those just filed)
  std::set<std::string> kept_;    // older read/ names kept because the index names them
  bool saved_ = false;            // the file holds index_
  bool save_failure_reported_ = false;
  bool prune_failure_reported_ = false;
};

// The newest message that `perch` received from `sender`, read or not (in
// inbox/, claimed/ or read/): its file name, or nothing. Reads the index for
// read/; a missing or damaged index is rebuilt from read/ and, when no
// listener runs, stored.
std::optional<std::string> latest_message_from(const PerchPaths& perch, std::string_view sender);

// The names of the newest `count` messages in read/ (only those from
// `sender`, when given), oldest first. Nothing is written. Without a sender
// only names are listed; with one, the index names the sender's latest
// message (an index that is missing, damaged or wrong about it is passed
// over), and headers are read from there back, one small read each, until
// `count` are found.
std::vector<std::string> history_names(const PerchPaths& perch,
                                       const std::optional<std::string>& sender, std::size_t count);

}  // namespace pelm
