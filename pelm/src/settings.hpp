#pragma once

// pelm's settings from the environment, every variable read here and
// nowhere else. Each reader checks its value and throws Failure naming the
// variable when the value cannot be used.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace pelm {

// The data directory: VESK_HOME when set and not empty, else <home>/.vesk.
// Throws Failure (status 1) when neither is known or the path holds a
// control character.
std::filesystem::path data_dir();

// The user's home (HOME, or USERPROFILE on Windows), or nothing. Throws
// Failure (status 1) when it holds a control character.
std::optional<std::filesystem::path> user_home();

// PELM_SESSION_ID, or empty when unset.
std::string session_id_from_env();

// How far pelm pushes each write. PELM_DURABLE=1: flushed to stable storage
// (the file, and its directory after the rename) before a command reports
// success, so that messages and records survive a power loss too.
// Otherwise: handed to the operating system, which survives any process
// crash, and a send takes about half the time.
platform::Durability write_durability();

inline constexpr std::size_t kDefaultHistoryKeep = 1000;
inline constexpr std::size_t kMaxHistoryKeep = 1000000000;

// PELM_HISTORY_KEEP, how many handed-over messages a listener keeps
// (history.hpp): a whole number from 0 to kMaxHistoryKeep (0 keeps only the
// latest message of each sender); kDefaultHistoryKeep when unset or empty.
// Throws Failure (status 2) naming the variable for any other value.
std::size_t history_keep_from_env();

// Test hook: PELM_TEST_SCAN_PAUSE_MS, how long a starting listener pauses
// after its first inbox scan (listener.cpp); nothing when unset or empty.
// The value is read as atoi() reads it.
std::optional<std::chrono::milliseconds> scan_pause_from_env();

}  // namespace pelm
