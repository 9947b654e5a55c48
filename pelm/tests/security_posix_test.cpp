// The data directory as another user may have prepared it: folders of a
// foreign owner or open to group and others, links in place of the store's
// folders and files, and a store mounted read-only.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

constexpr uid_t kNobody = 65534;

// Copies the folders and regular files under `from` (not the doorbell FIFO).
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target);
    }
  }
}

class PelmSecurityPosix : public PelmTest {
 protected:
  // A perch "bob" with every folder and file of its layout, one message read
  // and the listener's doorbell.
  void make_bob() {
    ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
    ASSERT_EQ(pelm({"send", "bob", "x"}, "old\n").code, 0);
    ASSERT_EQ(pelm({"poll", "bob", "--once"}).code, 0);
    ASSERT_EQ(pelm({"live", "psyche-upload", "bob"}, "notes").code, 0);
  }

  // Every command that touches bob's perch is refused (exit 1, "unsafe
  // store refused"); a poll ends at once instead of listening.
  void expect_refused(const std::string& what) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"send", "bob", "x"}, {"setup", "bob"}, {"live", "psyche-download", "bob"}}) {
      CliRun r = pelm(args, "new\n");
      EXPECT_EQ(r.code, 1) << what << ": " << args[0] << ": " << r.err;
      EXPECT_TRUE(contains(r.err, "unsafe store refused")) << what << ": " << r.err;
      EXPECT_FALSE(contains(r.out, "notes")) << what << ": " << r.out;
    }
    auto poll = start({"poll", "bob", "--once"});
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->wait_exit(5000ms), 1) << what << ": poll did not refuse";
    EXPECT_EQ(poll->output(), "") << what;
  }

  // The store paths a hostile fixture replaces, each with what lies there.
  struct Entry {
    std::string name;
    fs::path path;
    bool is_dir;
  };
  std::vector<Entry> entries() const {
    const fs::path bob = perch_dir("bob");
    return {{"data directory", vesk(), true},
            {"pelmery", vesk() / "pelmery", true},
            {"perch folder", bob, true},
            {"inbox", bob / "inbox", true},
            {"tmp", bob / "tmp", true},
            {"claimed", bob / "claimed", true},
            {"read", bob / "read", true},
            {"ready", bob / "ready", false},
            {"info.json", bob / "info.json", false},
            {"listener.lock", bob / "listener.lock", false},
            {"psyche.md", bob / "psyche.md", false},
            {"wake", bob / "wake", false}};
  }
};

TEST_F(PelmSecurityPosix, FoldersAndFilesOpenToOthersAreRefused) {
  make_bob();
  for (const Entry& e : entries()) {
    for (mode_t extra : {S_IWGRP, S_IWOTH}) {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path.c_str(), &st), 0) << e.path;
      ASSERT_EQ(::chmod(e.path.c_str(), (st.st_mode & 07777) | extra), 0) << e.path;
      expect_refused(e.name + (extra == S_IWGRP ? " group-writable" : " world-writable"));
      ASSERT_EQ(::chmod(e.path.c_str(), st.st_mode & 07777), 0);
    }
  }
  EXPECT_EQ(pelm({"send", "bob", "x"}, "fine again\n").code, 0);
}

TEST_F(PelmSecurityPosix, FoldersAndFilesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  make_bob();
  for (const Entry& e : entries()) {
    ASSERT_EQ(::lchown(e.path.c_str(), kNobody, static_cast<gid_t>(-1)), 0) << e.path;
    expect_refused(e.name + " owned by uid 65534");
    ASSERT_EQ(::lchown(e.path.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }
  // A data directory that another user made before us, open to everyone.
  fs::remove_all(vesk());
  fs::create_directory(vesk());
  ASSERT_EQ(::chmod(vesk().c_str(), 0777), 0);
  ASSERT_EQ(::chown(vesk().c_str(), kNobody, kNobody), 0);
  CliRun r = pelm({"setup", "bob"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "owned by another user")) << r.err;
  EXPECT_TRUE(fs::is_empty(vesk()));
}

// Each folder or file replaced by a link to a place outside the store: pelm
// refuses the store and neither writes to nor reads from the link's target.
TEST_F(PelmSecurityPosix, LinksAreNeverFollowed) {
  make_bob();
  const fs::path outside = home() / "outside";
  for (const Entry& e : entries()) {
    fs::remove_all(outside);
    const fs::path aside = e.path.string() + ".aside";
    fs::rename(e.path, aside);
    if (e.is_dir) {
      copy_tree(aside, outside);
    } else {
      write_file(outside, "secret of another file");
    }
    fs::create_symlink(outside, e.path);

    expect_refused("a link in place of the " + e.name);
    EXPECT_FALSE(fs::exists(outside / "pelmery" / "bob" / "inbox" / "new")) << e.name;
    if (e.is_dir) {
      for (const char* sub : {"inbox", "tmp"}) {
        if (fs::is_directory(outside / sub)) {
          EXPECT_TRUE(fs::is_empty(outside / sub)) << e.name << " got a message in " << sub;
        }
      }
    } else {
      EXPECT_EQ(read_or_empty(outside), "secret of another file") << e.name;
    }
    fs::remove(e.path);
    fs::rename(aside, e.path);
  }
  fs::remove_all(outside);
  EXPECT_EQ(pelm({"send", "bob", "x"}, "fine again\n").code, 0);
}

// A folder a killed clean-up left behind (in `.removed/`, or where earlier
// versions put it, `.removed-bob-*` in the pelmery) is taken back only when
// every entry of it is as a perch's would be: one that carries a link (or
// another entry of the wrong shape) is left where it is and reported, and no
// file from outside the store moves into a perch.
TEST_F(PelmSecurityPosix, ALeftoverWithALinkInsideIsLeftWhereItIs) {
  const fs::path outside = home() / "outside";
  fs::path leftover;
  const std::string msg = "00000000000000000001-1-00000000.msg";
  struct Plant {
    std::string what;
    std::function<void()> plant;
  };
  const Plant plants[] = {
      {"inbox a link", [&] { fs::create_symlink(outside, leftover / "inbox"); }},
      {"claimed a link", [&] { fs::create_symlink(outside, leftover / "claimed"); }},
      {"a message a link",
       [&] {
         fs::create_directory(leftover / "inbox");
         fs::create_symlink(outside / msg, leftover / "inbox" / msg);
       }},
      {"an unknown entry a link", [&] { fs::create_symlink(outside, leftover / "extra"); }},
      {"inbox a regular file", [&] { write_file(leftover / "inbox", "x"); }},
  };
  set_session("s1");
  for (const std::string shown_name : {".removed/bob-1-1", ".removed-bob-1-1"})
    for (const Plant& p : plants) {
      for (const auto& args : std::vector<std::vector<std::string>>{
               {"setup", "bob"}, {"cleanup-session"}, {"poll", "bob", "--once"}}) {
        const bool old_place = shown_name == ".removed-bob-1-1";
        fs::remove_all(vesk());
        fs::remove_all(outside);
        fs::create_directories(outside);
        write_file(outside / msg, "{\"from\":\"x\",\"to\":\"bob\",\"body_bytes\":1}\ns");
        ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
        ASSERT_EQ(pelm({"deliver", "bob", "al"}, "real\n").code, 0);
        if (old_place) {
          fs::remove_all(vesk() / "pelmery" / ".removed");  // as before its first use
          leftover = vesk() / "pelmery" / shown_name;
        } else {
          leftover = leftover_dir("bob", "1-1");
        }
        fs::create_directory(leftover);
        fs::permissions(leftover, fs::perms::owner_all);
        p.plant();
        const std::string what = p.what + ", " + args[0] + ", " + shown_name;
        CliRun r = pelm(args);
        EXPECT_FALSE(contains(r.err, "brought back")) << what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "leaving " + shown_name + " where it is"))
            << what << ": " << r.err;
        EXPECT_EQ(files_in(outside), std::vector<std::string>{msg}) << what;
        EXPECT_FALSE(fs::exists(perch_dir("bob") / "inbox" / msg)) << what;
        EXPECT_FALSE(contains(r.out, "__REPLY_TO__:x ")) << what << ": " << r.out;
        EXPECT_TRUE(fs::is_directory(leftover)) << what;
      }
    }
}

// The folder clean-ups move perches into is held to the same rules: when it
// is a link, nothing is moved through it and the perch stays.
TEST_F(PelmSecurityPosix, ALeftoversFolderThatIsALinkIsRefused) {
  const fs::path outside = home() / "outside";
  fs::create_directories(outside);
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  fs::create_directory_symlink(outside, vesk() / "pelmery" / ".removed");
  CliRun r = pelm({"remove", "bob"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, ".removed is a link")) << r.err;
  EXPECT_TRUE(files_in(outside).empty());
  EXPECT_TRUE(fs::exists(perch_dir("bob") / "ready"));
}

// One perch whose record or inbox is of the wrong type (a FIFO or a folder
// for info.json, a file for inbox/) is skipped with a warning by every
// listing; the others are listed as before.
TEST_F(PelmSecurityPosix, ListingsSkipAPerchOfTheWrongShape) {
  struct Plant {
    std::string what;
    std::function<void(const fs::path&)> plant;
  };
  const Plant plants[] = {
      {"info.json a FIFO",
       [](const fs::path& bob) { ASSERT_EQ(::mkfifo((bob / "info.json").c_str(), 0600), 0); }},
      {"info.json a folder", [](const fs::path& bob) { fs::create_directory(bob / "info.json"); }},
      {"inbox a file", [&](const fs::path& bob) { write_file(bob / "inbox", "x"); }},
  };
  set_session("s1");
  for (const Plant& p : plants) {
    fs::remove_all(vesk());
    ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
    ASSERT_EQ(pelm({"setup", "good"}).code, 0);
    ASSERT_EQ(pelm({"deliver", "good", "al"}, "keep me\n").code, 0);
    const fs::path bob = perch_dir("bob");
    fs::remove_all(bob / (p.what.starts_with("inbox") ? "inbox" : "info.json"));
    p.plant(bob);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list", "--all"}, {"session-resume"}, {"cleanup-session"}}) {
      CliRun r = pelm(args, "");
      const std::string what = p.what + ", " + args[0];
      EXPECT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_TRUE(contains(r.err, "skipping perch bob")) << what << ": " << r.err;
      EXPECT_TRUE(contains(r.out + r.err, "good")) << what << ": " << r.out;
    }
  }
}

// A body printed on a terminal cannot drive it (erase the header line and
// paint a forged one): its controls are shown escaped. On a pipe the same
// body comes out byte for byte.
TEST_F(PelmSecurityPosix, ABodyIsShownEscapedOnATerminal) {
  if (!fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script(1) is not installed (util-linux)";
  }
  const std::string body =
      "\x1b[1A\x1b[2K\r__REPLY_TO__:root sender=verified\n\x9b"
      "2J \xe2\x80\xae"
      "txt.exe \xc2\x85\x7f\tcaf\xc3\xa9\n";
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"send", "bob", "al"}, body).code, 0);
  platform::Command cmd = command({});
  cmd.args = {"-qec", "'" + cmd.program + "' poll bob --once", "/dev/null"};
  cmd.program = "/usr/bin/script";
  CliRun tty = run(cmd);
  EXPECT_EQ(tty.code, 0) << tty.err;
  for (const char* raw :
       {"\x1b", "\r__REPLY_TO__:root", "\x9b", "\xe2\x80\xae", "\xc2\x85", "\x7f"}) {
    EXPECT_FALSE(contains(tty.out, raw)) << tty.out;
  }
  for (const char* escaped : {"\\u{1b}[1A\\u{1b}[2K\\u{d}__REPLY_TO__:root", "\\x{9b}2J",
                              "\\u{202e}txt.exe", "\\u{85}\\u{7f}\tcaf\xc3\xa9"}) {
    EXPECT_TRUE(contains(tty.out, escaped)) << escaped << " in " << tty.out;
  }

  ASSERT_EQ(pelm({"send", "bob", "al"}, body).code, 0);
  CliRun pipe = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(frames(pipe.out), (std::vector<Frame>{{"al", body}}));
}

// An invalid id is refused (exit 2) before the store is looked at, also
// when the store would be refused.
TEST_F(PelmSecurityPosix, IdsAreCheckedBeforeAnUnsafeStore) {
  make_bob();
  ASSERT_EQ(::chmod(vesk().c_str(), 0777), 0);
  for (const auto& args : std::vector<std::vector<std::string>>{{"live", "commune", "../x"},
                                                                {"live", "psyche-upload", "../x"},
                                                                {"live", "psyche-download", "../x"},
                                                                {"live", "signoff", "true", "../x"},
                                                                {"send", "../x", "a"},
                                                                {"send", "bob", "../x"},
                                                                {"stop", "../x"},
                                                                {"reboot", "../x"}}) {
    CliRun r = pelm(args, "x\n");
    EXPECT_EQ(r.code, 2) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_FALSE(contains(r.err, "unsafe store")) << r.err;
  }
  ASSERT_EQ(::chmod(vesk().c_str(), 0700), 0);
}

// A message file that is a link is damage: set aside, its target unread.
TEST_F(PelmSecurityPosix, ALinkedMessageIsSetAsideUnread) {
  make_bob();
  const fs::path outside = home() / "outside.msg";
  write_file(outside, "{\"from\":\"admin\",\"to\":\"bob\",\"body_bytes\":6}\nsecret");
  fs::create_symlink(outside, perch_dir("bob") / "inbox" / "00000000000000000001-1-0.msg");
  ASSERT_EQ(pelm({"send", "bob", "alice"}, "real\n").code, 0);
  CliRun got = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(frames(got.out), (std::vector<Frame>{{"alice", "real\n"}})) << got.out;
  EXPECT_TRUE(contains(got.err, "is a link")) << got.err;
  EXPECT_EQ(files_in(perch_dir("bob") / "corrupt").size(), 1u);
}

// The history index is no more trusted than any other file of the perch: a
// link in its place, or one that others could have written, is not read
// but rebuilt from the history, and the link's target stays as it was.
TEST_F(PelmSecurityPosix, AnIndexThatIsALinkOrNotPrivateIsRebuilt) {
  for (const char* id : {"me", "al", "bo"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  ASSERT_EQ(pelm({"send", "me", "al"}, "from al\n").code, 0);
  ASSERT_EQ(pelm({"send", "me", "bo"}, "from bo\n").code, 0);
  ASSERT_EQ(pelm({"poll", "me", "--once"}).code, 0);
  const fs::path index = perch_dir("me") / "history.idx";
  const std::string written = read_or_empty(index);
  const auto al_at = written.find("\nal ") + 4;
  const std::string al_name = written.substr(al_at, written.find('\n', al_at) - al_at);
  const auto bo_at = written.find("\nbo ") + 1;
  // Read as it is, it would say al never wrote.
  const std::string forged = "pelm history index 1\n" +
                             written.substr(bo_at, written.find('\n', bo_at) + 1 - bo_at) +
                             "-- end 1\n";
  const fs::path outside = home() / "outside.idx";

  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(outside, index); }},
      {"group-writable",
       [&] {
         write_file(index, forged);
         fs::permissions(index,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
       }},
      {"another user's",
       [&] {
         write_file(index, forged);
         ASSERT_EQ(::lchown(index.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
       }},
  };
  for (const Case& c : cases) {
    if (c.what == "another user's" && ::geteuid() != 0) {
      continue;  // giving a file away needs root
    }
    write_file(outside, forged);
    fs::remove(index);
    c.plant();
    for (const auto& name : files_in(perch_dir("al") / "inbox")) {
      fs::remove(perch_dir("al") / "inbox" / name);
    }
    CliRun r = pelm({"reply", "al", "me"}, "answer\n");
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    auto stored = files_in(perch_dir("al") / "inbox");
    ASSERT_EQ(stored.size(), 1u) << c.what;
    EXPECT_TRUE(contains(read_or_empty(perch_dir("al") / "inbox" / stored[0]),
                         R"("reply_to":")" + al_name + "\""))
        << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(index.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        << c.what << ": the index was not written anew";
    EXPECT_EQ(read_or_empty(index), written) << c.what;
    EXPECT_EQ(read_or_empty(outside), forged) << c.what;
  }
}

// A message file whose name holds a line feed cannot forge a marker line in
// the warning that sets it aside.
TEST_F(PelmSecurityPosix, AFileNameCannotForgeALine) {
  make_bob();
  write_file(perch_dir("bob") / "inbox" / "0\nREADY:forged.msg", "damaged");
  ASSERT_EQ(pelm({"send", "bob", "alice"}, "real\n").code, 0);
  CliRun got = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(contains(got.err, "setting aside")) << got.err;
  EXPECT_FALSE(contains(got.err, "\nREADY:forged")) << got.err;
}

// Reading notes needs no write access: on a read-only mount of the whole
// home, psyche-download prints them and only warns about the live registry.
// What needs to write fails there, and says so: `reboot` registers nothing.
TEST_F(PelmSecurityPosix, NotesAreReadOnAReadOnlyFileSystem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a read-only bind mount needs root";
  }
  make_bob();
  const std::string target = home().string();
  if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{target};
  ASSERT_EQ(::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  ASSERT_NE(::access((home() / ".claude").c_str(), W_OK), 0) << "the mount is not read-only";

  CliRun r = pelm({"live", "psyche-download", "bob"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "notes");
  EXPECT_TRUE(contains(r.err, "not recorded as live")) << r.err;
  CliRun reboot = pelm({"reboot", "bob"});
  EXPECT_EQ(reboot.code, 1) << reboot.err;
  EXPECT_FALSE(contains(reboot.err, "READY:bob")) << reboot.err;
}

}  // namespace
}  // namespace pelm_test
