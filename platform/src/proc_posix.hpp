#pragma once

// Reading Linux's /proc: the numeric entries of one of its folders and the
// small files the kernel makes there.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform::detail {

// Calls `each` with every entry of `dir` whose name is a number (a process
// id, a descriptor), until it returns true. False when `dir` cannot be
// opened (errno says why).
bool each_number_in(const std::string& dir, const std::function<bool(long long)>& each);

// The start of a kernel-made file, at most `limit` bytes, or nothing when it
// cannot be opened.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit);

// The fields of /proc/PID/stat after the command name ("STATE PPID PGRP
// ..."), counted from the last ')' since the name may hold anything; nothing
// when it cannot be read.
std::optional<std::string> stat_fields_after_command(long long pid);

}  // namespace platform::detail
