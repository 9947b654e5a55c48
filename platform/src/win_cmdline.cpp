#include "win_cmdline.hpp"

#include <algorithm>

namespace platform::detail {

// Arguments that are empty or hold a blank, tab, line break or quote are
// enclosed in quotes; inside quotes, backslashes are doubled only where they
// precede a quote (an escaped quote or the closing one), and each quote is
// escaped.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const std::wstring& arg : args) {
    line += L' ';
    append_quoted(line, arg);
  }
  return line;
}

std::wstring_view env_entry_name(std::wstring_view entry) {
  std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

std::wstring environment_block(std::vector<std::wstring> env,
                               const std::vector<WideEnvChange>& changes, EnvNameCompare compare) {
  for (const WideEnvChange& change : changes) {
    std::erase_if(
        env, [&](const std::wstring& e) { return compare(env_entry_name(e), change.name) == 0; });
    if (change.value) {
      env.push_back(change.name + L"=" + *change.value);
    }
  }
  std::stable_sort(env.begin(), env.end(), [&](const std::wstring& a, const std::wstring& b) {
    return compare(env_entry_name(a), env_entry_name(b)) < 0;
  });
  std::wstring block;
  for (const std::wstring& e : env) {
    block += e;
    block += L'\0';
  }
  if (env.empty()) {
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace platform::detail
