#include "message_store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <system_error>
#include <thread>

#include "console_lines.hpp"
#include "failure.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

// Takes a stored message back out of the inbox after a failure that makes
// the send fail. False when a listener took the message first (it is handed
// over, so the send did happen).
bool withdraw(const PerchPaths& perch, const std::string& name) {
  std::error_code ec;
  if (fs::remove(perch.inbox / name, ec)) {
    return true;
  }
  if (ec) {
    throw Failure(
        kExitFailure,
        "pelm: the message is stored, but cannot be taken back after a failure: " + ec.message());
  }
  return !(path_exists(perch.claimed / name) || path_exists(perch.read / name));
}

// After a failure that says a folder of the perch is missing: a perch that
// was removed meanwhile (moved out of the pelmery by a clean-up) fails the
// send as NO_PERCH; anything else is left to the caller's error.
void refuse_removed(const PerchPaths& perch) {
  if (!path_exists(perch.dir)) {
    throw no_perch(perch.id, true);
  }
}

}  // namespace

std::string new_message_name() {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%020lld-%lld-%08llx%04x.msg", static_cast<long long>(ns),
                static_cast<long long>(platform::current_pid()),
                static_cast<unsigned long long>(rng() & 0xffffffffULL),
                counter.fetch_add(1) & 0xffffu);
  return buf;
}

std::string store_message(const PerchPaths& perch, MessageHeader header, std::string_view body) {
  // Only the perch's own folders, never the perch itself: a perch removed
  // meanwhile must not come back as folders without a `ready` marker.
  for (const auto* dir : {&perch.tmp, &perch.inbox}) {
    auto made = platform::create_private_dir(*dir);
    if (!made && made.error().kind() == platform::ErrorKind::NotFound) {
      refuse_removed(perch);
    }
    if (!made && made.error().kind() == platform::ErrorKind::InvalidData) {
      refuse_store(made.error());
    }
    check(made, "cannot create " + dir->string());
  }
  std::string bytes = encode_message(std::move(header), body);
  const auto durability = write_durability();
  for (int attempt = 0;; ++attempt) {
    std::string name = new_message_name();
    fs::path part = perch.tmp / (name.substr(0, name.size() - 4) + ".part");
    auto written = platform::write_new_private_file(part, bytes, durability);
    if (!written) {
      if (written.error().kind() == platform::ErrorKind::AlreadyExists && attempt < 16) {
        continue;
      }
      if (written.error().kind() == platform::ErrorKind::NotFound) {
        refuse_removed(perch);
      }
      check(written, "cannot store the message");
    }
    auto renamed = platform::rename_replace(part, perch.inbox / name);
    // Windows refuses a rename for a moment while another process has the
    // directory or file open without sharing; such refusals pass quickly.
    for (int retry = 0;
         !renamed && retry < 20 && renamed.error().kind() == platform::ErrorKind::PermissionDenied;
         ++retry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      renamed = platform::rename_replace(part, perch.inbox / name);
    }
    if (!renamed) {
      std::error_code ec;
      fs::remove(part, ec);
      if (renamed.error().kind() == platform::ErrorKind::NotFound) {
        refuse_removed(perch);
      }
      check(renamed, "cannot store the message");
    }
    if (durability == platform::Durability::Synced) {
      // A message that is not safely on disk when asked for is not sent.
      auto synced = platform::sync_dir(perch.inbox);
      if (!synced && withdraw(perch, name)) {
        check(synced, "cannot store the message");
      }
    }
    return name;
  }
}

namespace {

// The first `limit` names of the *.msg files in `dir` in the order `first`
// (std::less: the oldest; std::greater: the newest), sorted oldest first.
template <class First>
std::vector<std::string> first_message_names(const fs::path& dir, std::size_t limit, First first) {
  // A heap of the first `limit` names seen so far, the last of them on top:
  // memory stays bounded however many files the folder holds.
  std::vector<std::string> names;
  if (limit == 0) {
    return names;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".msg")) {  // ".msg" alone has no extension
      continue;
    }
    if (names.size() < limit) {
      names.push_back(std::move(name));
      std::push_heap(names.begin(), names.end(), first);
    } else if (first(name, names.front())) {
      std::pop_heap(names.begin(), names.end(), first);
      names.back() = std::move(name);
      std::push_heap(names.begin(), names.end(), first);
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw Failure(kExitFailure, "pelm: cannot list " + dir.string() + ": " + ec.message());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> message_names(const fs::path& dir, std::size_t limit) {
  return first_message_names(dir, limit, std::less<>());
}

std::vector<std::string> newest_message_names(const fs::path& dir, std::size_t limit) {
  return first_message_names(dir, limit, std::greater<>());
}

std::optional<Message> read_message(const fs::path& path, std::string* damage) {
  auto bytes = platform::read_file(path, kMaxMessageFileBytes + 1);
  if (bytes && bytes.value().size() > kMaxMessageFileBytes) {
    *damage = "larger than any message (over " + std::string(kMaxBodyText) + ")";
    return std::nullopt;
  }
  if (!bytes) {
    if (bytes.error().kind() == platform::ErrorKind::NotFound) {
      damage->clear();
      return std::nullopt;
    }
    if (bytes.error().kind() == platform::ErrorKind::InvalidData) {
      *damage = bytes.error().display();  // a link or another user's file
      return std::nullopt;
    }
    // An I/O error says nothing about the message.
    throw Failure(kExitFailure, "pelm: cannot read message " + shown(path.filename().string()) +
                                    ": " + bytes.error().display());
  }
  return decode_message(bytes.value(), damage);
}

std::optional<MessageHeader> load_header(const fs::path& path) {
  auto start = platform::read_file(path, kMaxHeaderBytes);
  if (!start) {
    if (start.error().kind() == platform::ErrorKind::NotFound) {
      return std::nullopt;  // moved on by a listener meanwhile
    }
    if (start.error().kind() == platform::ErrorKind::InvalidData) {
      return std::nullopt;  // a link or another user's file: damage
    }
    throw Failure(kExitFailure,
                  "pelm: cannot read " + path.string() + ": " + start.error().display());
  }
  auto nl = header_line_end(start.value());
  if (!nl) {
    return std::nullopt;
  }
  return decode_header(std::string_view(start.value()).substr(0, *nl), nullptr);
}

void sweep_stale_parts(const PerchPaths& perch) {
  sweep_stale_files(perch.tmp, [](const std::string& name) { return name.ends_with(".part"); });
  // The perch's own files are replaced through a temporary beside them.
  sweep_stale_files(perch.dir, is_replace_temp_name);
}

}  // namespace pelm
