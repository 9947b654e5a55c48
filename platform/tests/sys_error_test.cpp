/*
 * Provokes real file errors and builds one by hand, then checks how they describe themselves. The
 * first test rebuilds each error from its system code alone and compares kind, message and
 * formatted text with the original. The second pins how quotes, backslashes and context appear in
 * an error that has no system code.
 */
#include "platform/sys_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

// Drops the value of a Result so that a failed read fits the same Case field as a Status.
template <class T>
Status status_of(const Result<T>& r) {
  return r.ok() ? ok_status() : Status(r.error());
}

// The system's codes differ between platforms; the failures that produce
// them do not.
TEST(SysError, FailedOperationsCarryTheKindTheCodeAndTheSystemText) {
  test::ScratchDir dir;
  // Must precede the table: its second case fails only because this file already exists.
  ASSERT_TRUE(write_new_private_file(dir / "exists", "", Durability::Written).ok());
  struct Case {
    const char* what;
    Status result;
    ErrorKind kind;
  };
  // The operations run while this array is initialised; the loop only inspects their stored
  // results.
  const Case cases[] = {
      {"read a missing file", status_of(read_file(dir / "missing")), ErrorKind::NotFound},
      {"create an existing file", write_new_private_file(dir / "exists", "", Durability::Written),
       ErrorKind::AlreadyExists},
      {"create below a missing directory", create_private_dir(dir / "missing/child"),
       ErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.what;
    const SysError& e = c.result.error();
    EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.debug();
    ASSERT_TRUE(e.has_os_code()) << c.what;
    // The same code maps to the same kind and text on its own.
    SysError fresh = SysError::from_os(e.os_code());
    EXPECT_EQ(fresh.kind(), c.kind) << c.what;
    EXPECT_EQ(fresh.message(), e.message()) << c.what;
    // The text is one clean line.
    ASSERT_FALSE(e.message().empty()) << c.what;
    EXPECT_EQ(e.message().find_first_of("\r\n"), std::string::npos) << c.what;
    EXPECT_NE(e.message().back(), ' ') << c.what;

    const std::string code = std::to_string(e.os_code());
    const std::string kind(kind_name(c.kind));
    EXPECT_EQ(fresh.display(), e.message() + " (os error " + code + ")");
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one expected text per case
    EXPECT_EQ(fresh.with_context("ctx").debug(), "Os { code: " + code + ", kind: " + kind +
                                                     ", message: \"" + e.message() + "\" } (ctx)");
  }
}

TEST(SysError, CustomErrorsShowTheirTextAndContext) {
  const SysError plain = SysError::custom(ErrorKind::InvalidData, "say \"hi\" \\ ok");
  // Leaves plain unchanged: the checks below still expect it without a context.
  const SysError placed = plain.with_context("some/path");
  // debug() escapes, so the one backslash in the text comes out as two; display() prints the text
  // as it is.
  EXPECT_EQ(plain.debug(), "Custom { kind: InvalidData, error: \"say \\\"hi\\\" \\\\ ok\" }");
  EXPECT_EQ(plain.display(), "say \"hi\" \\ ok");
  EXPECT_EQ(placed.debug(),
            "Custom { kind: InvalidData, error: \"say \\\"hi\\\" \\\\ ok\" } (some/path)");
  EXPECT_EQ(placed.display(), "say \"hi\" \\ ok (some/path)");
  EXPECT_FALSE(placed.has_os_code());
  EXPECT_EQ(placed.kind(), ErrorKind::InvalidData);
}

}  // namespace
}  // namespace platform
