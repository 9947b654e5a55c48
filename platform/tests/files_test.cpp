/*
 * Runs the file functions on real files, each test in its own ScratchDir, so no test sees
 * another's entries. Results are checked through the returned Result or Status and also by reading
 * the content back or listing the directory, since a call could report success and still leave the
 * wrong bytes or a stray file. ASSERT guards each step that later lines depend on, such as a
 * status whose error() is read next.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Bytes that a text-mode write or read would change on some system.
const std::string kBinary("line\r\nnul\0end\n\x1a tail", 20);

// Directory iteration has no specified order, so a caller expecting more than one name must sort
// the result first.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(Files, WriteFileAtomicReplacesTheWholeFileAndLeavesNothingBeside) {
  ScratchDir dir;
  const fs::path path = dir / "record";
  for (Durability d : {Durability::Written, Durability::Synced}) {
    // The first write is 40 bytes and the second 20, so overwriting in place without truncating
    // would leave 20 stale bytes for the read to find.
    ASSERT_TRUE(write_file_atomic(path, kBinary + kBinary, d).ok());
    ASSERT_TRUE(write_file_atomic(path, kBinary, d).ok());
    Result<std::string> read = read_file(path);
    ASSERT_TRUE(read.ok()) << read.error().debug();
    EXPECT_EQ(read.value(), kBinary);
  }
  // Checked after both durabilities have run: a temporary file left by either would show up as a
  // second name.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record"});
}

TEST(Files, WriteNewPrivateFileNeverReplacesAnExistingOne) {
  ScratchDir dir;
  const fs::path path = dir / "once";
  ASSERT_TRUE(write_new_private_file(path, "first", Durability::Written).ok());
  Status again = write_new_private_file(path, "second", Durability::Written);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(path).value(), "first");
}

TEST(Files, ReadFileGivesTheBytesUpToTheLimit) {
  ScratchDir dir;
  const fs::path path = dir / "data";
  ASSERT_TRUE(write_new_private_file(path, kBinary, Durability::Written).ok());
  ASSERT_TRUE(write_new_private_file(dir / "empty", "", Durability::Written).ok());
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string expected;
  };
  // The limit cuts the result short and is not an error: 7 keeps "line\r\n" and the "n" after it,
  // 20 is exactly the whole file, and 0 gives an empty string.
  const Case cases[] = {
      {path, SIZE_MAX, kBinary},       {path, kBinary.size(), kBinary},
      {path, 7, kBinary.substr(0, 7)}, {path, 0, ""},
      {dir / "empty", SIZE_MAX, ""},
  };
  for (const Case& c : cases) {
    Result<std::string> read = read_file(c.path, c.limit);
    ASSERT_TRUE(read.ok()) << read.error().debug();
    EXPECT_EQ(read.value(), c.expected) << c.path << " limit " << c.limit;
  }
  // An absent file must be told apart from an empty one, which reads successfully as "".
  Result<std::string> missing = read_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(Files, RenameReplaceReplacesTheTargetAndReportsAVanishedSource) {
  ScratchDir dir;
  ASSERT_TRUE(write_new_private_file(dir / "new", "new", Durability::Written).ok());
  ASSERT_TRUE(write_new_private_file(dir / "old", "old", Durability::Written).ok());
  ASSERT_TRUE(rename_replace(dir / "new", dir / "old").ok());
  EXPECT_EQ(read_file(dir / "old").value(), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));

  // The source was taken first (by another process, say).
  Status gone = rename_replace(dir / "new", dir / "old");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
  // The failed rename must leave the earlier target intact.
  EXPECT_EQ(read_file(dir / "old").value(), "new");
}

TEST(Files, PrivateDirectories) {
  ScratchDir dir;
  ASSERT_TRUE(create_private_dirs(dir / "a/b/c").ok());
  ASSERT_TRUE(create_private_dirs(dir / "a/b/c").ok());  // existing: no error
  EXPECT_TRUE(check_private_dir(dir / "a/b/c").ok());

  // One level only: a parent that is gone is not brought back.
  Status orphan = create_private_dir(dir / "gone/child");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(dir / "gone"));
  ASSERT_TRUE(create_private_dir(dir / "one").ok());
  EXPECT_TRUE(create_private_dir(dir / "one").ok());

  Status missing = check_private_dir(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  ASSERT_TRUE(write_new_private_file(dir / "file", "", Durability::Written).ok());
  // A plain file in place of a directory is InvalidData, not NotFound, yet the same file passes
  // check_private_entry below.
  Status file = check_private_dir(dir / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), ErrorKind::InvalidData);
  EXPECT_TRUE(check_private_entry(dir / "file").ok());
}

}  // namespace
}  // namespace platform
