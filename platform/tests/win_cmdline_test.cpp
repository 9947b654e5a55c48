#include "win_cmdline.hpp"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace platform::detail {
namespace {

TEST(WinCommandLine, QuotesOnlyWhatTheArgumentParserWouldSplitOrUnescape) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"v\vtab", L"\"v\vtab\""},
      // Backslashes mean themselves unless they precede a quote.
      {L"C:\\dir\\file", L"C:\\dir\\file"},
      {L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      // Inside quotes a trailing backslash run is doubled, or it would
      // escape the closing quote.
      {L"dir with space\\", L"\"dir with space\\\\\""},
      {L"two\\\\ end\\\\", L"\"two\\\\ end\\\\\\\\\""},
  };
  for (const Case& c : cases) {
    std::wstring line = L"x ";
    append_quoted(line, c.arg);
    EXPECT_EQ(line, std::wstring(L"x ") + c.quoted) << "argument #" << (&c - cases);
  }
}

TEST(WinCommandLine, AlwaysQuotesTheProgramAndSeparatesArgumentsByOneBlank) {
  EXPECT_EQ(command_line(L"C:\\Program Files\\p.exe", {}), L"\"C:\\Program Files\\p.exe\"");
  EXPECT_EQ(command_line(L"p.exe", {L"a", L"", L"b c"}), L"\"p.exe\" a \"\" \"b c\"");
}

// Each entry ended by a nul, and the block by one more.
std::wstring block(const std::vector<std::wstring>& entries) {
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out += L'\0';
  }
  return out + L'\0';
}

// The system compares names without regard to case; ASCII folding stands in
// for its table here.
int fold_compare(std::wstring_view a, std::wstring_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    wchar_t x = static_cast<wchar_t>(std::towupper(a[i]));
    wchar_t y = static_cast<wchar_t>(std::towupper(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TEST(WinEnvironmentBlock, AppliesChangesInOrderAndSortsByName) {
  const std::vector<std::wstring> inherited = {L"Path=C:\\bin", L"zed=1", L"=C:=C:\\dir",
                                               L"Temp=C:\\tmp", L"Old=gone"};
  // Path is replaced whatever the case of its name, Old removed, '=' kept in
  // a value, the later of two changes wins, and removing an unset name is
  // no error.
  const std::vector<WideEnvChange> changes = {
      {L"PATH", L"D:\\tools"}, {L"old", std::nullopt},    {L"new", L"a=b"},
      {L"Twice", L"first"},    {L"TWICE", L"second"},     {L"Gone", L"x"},
      {L"gone", std::nullopt}, {L"Absent", std::nullopt},
  };
  // "=C:" sorts first: '=' comes before every letter.
  EXPECT_EQ(environment_block(inherited, changes, fold_compare),
            block({L"=C:=C:\\dir", L"new=a=b", L"PATH=D:\\tools", L"Temp=C:\\tmp", L"TWICE=second",
                   L"zed=1"}));
}

TEST(WinEnvironmentBlock, EmptyEnvironmentIsTwoNuls) {
  // Not one nul: a block with no entry still ends with an empty one.
  EXPECT_EQ(environment_block({}, {}, fold_compare), std::wstring(2, L'\0'));
  EXPECT_EQ(environment_block({L"A=1"}, {{L"a", std::nullopt}}, fold_compare),
            std::wstring(2, L'\0'));
}

TEST(WinEnvironmentBlock, EntryNameOfADriveDirectoryRunsToTheSecondEquals) {
  EXPECT_EQ(env_entry_name(L"=C:=C:\\dir"), L"=C:");
  EXPECT_EQ(env_entry_name(L"NAME=v=w"), L"NAME");
  EXPECT_EQ(env_entry_name(L"NOVALUE"), L"NOVALUE");
}

}  // namespace
}  // namespace platform::detail
