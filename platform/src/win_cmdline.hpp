#pragma once

// The command line and the environment block of a Windows child process,
// built from strings already in UTF-16. Plain string work with no system
// calls, so that it builds and is tested on every platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// Appends one argument so that CommandLineToArgvW and the C runtime's
// argument parser yield it unchanged.
void append_quoted(std::wstring& line, std::wstring_view arg);

// The whole command line: the program, always quoted (its name is parsed
// without backslash escapes, so it must hold no quote; the caller checks),
// then each argument after a blank.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

// The name of an environment entry "NAME=value". Entries that begin with '='
// (the per-drive current directories, "=C:=C:\dir") have their name up to the
// second '='.
std::wstring_view env_entry_name(std::wstring_view entry);

// Compares two environment names as the system does: <0, 0 or >0.
using EnvNameCompare = int (*)(std::wstring_view, std::wstring_view);

// One change to the environment: a value sets the variable, none removes it.
struct WideEnvChange {
  std::wstring name;
  std::optional<std::wstring> value;
};

// The environment block of a child: `inherited` ("NAME=value" entries) with
// the changes applied in order, sorted by name as Windows keeps it, each
// entry ended by a nul and the block by one more.
std::wstring environment_block(std::vector<std::wstring> inherited,
                               const std::vector<WideEnvChange>& changes, EnvNameCompare compare);

}  // namespace platform::detail
