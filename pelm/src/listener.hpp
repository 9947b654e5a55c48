#pragma once

// A perch's listener. It holds the perch's lock for its whole life (that is
// what makes the perch online), arms the doorbell before its first look at
// the inbox, and then alternates between handing over every pending message
// and sleeping on the doorbell, until a stop request comes (or, with `once`,
// once something was handed over).

#include <cstddef>
#include <functional>
#include <string>

#include "message.hpp"
#include "paths.hpp"
#include "platform/file_lock.hpp"

namespace pelm {

class Listener {
 public:
  struct Options {
    bool setup = false;    // register the perch when needed (else it must be registered)
    bool once = false;     // end once something was handed over
    bool worker = false;   // the record's state is "working"
    std::size_t keep = 0;  // messages kept in read/ (history.hpp)
  };

  // Takes the perch's lock and registers the perch, or describes this
  // listener in its record. Throws Failure: "NO_PERCH:ID" when the perch is
  // not registered (and `setup` is not given), or when another listener
  // holds the lock.
  static Listener open(const std::string& id, const Options& options);

  // Passes one message on (prints it). Throws Failure when it could not: the
  // message then stays claimed, and the next listener hands it over again.
  using PassOn = std::function<void(const Message&)>;

  // Hands over every pending message, oldest first, each passed on before
  // it is filed in read/, and then each one that arrives, until a stop
  // request comes or, with `once`, what waited was handed over. Messages a
  // killed listener claimed but did not finish come first. Throws Failure.
  void run(const PassOn& pass_on);

 private:
  Listener(PerchPaths perch, Options options, platform::FileLock lock)
      : perch_(std::move(perch)), options_(options), lock_(std::move(lock)) {}

  PerchPaths perch_;
  Options options_;
  platform::FileLock lock_;
};

}  // namespace pelm
