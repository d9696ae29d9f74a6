// Folder listing and mask matching.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "TestUtil.h"
#include "TwNames.h"
#include "TwTextEncoding.h"

using namespace twtest;

// Each test makes a temporary folder, lists it or a folder below it with the mask "*", and checks
// the names or kinds of the entries. Paths go in through DecodeFileName and names come back
// through EncodeFileName, so the expectations are the bytes on disk.
TEST(ListDirectory, SortedByUpperCaseFormThenExactForm) {
  TTempDir d;
  // b.txt and B.txt share the upper-case form B.TXT, so the exact form decides: B (42) before b
  // (62).
  for (const char* n : {"b.txt", "B.txt", "a.txt", "_x", "Ä.txt", "c"}) WriteFile(d / n, "x");
  std::vector<std::string> names;
  for (const auto& e : tw::ListFolder(tw::DecodeFileName(d.Path() + "/"), u"*"))
    names.push_back(tw::EncodeFileName(e.Name));
  // "_" (5F) sorts after the upper-case letters, "Ä" (C4) after all ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt", "b.txt", "c", "_x", "Ä.txt"}));
}

TEST(ListDirectory, OnlyRegularFilesAreFilesAndLinkedFoldersAreNotEntered) {
  TTempDir d;
  WriteFile(d / "file", "x");
  MakeDirs(d / "sub");
  // A relative target is resolved from the link's own folder, not from the working directory.
  ASSERT_EQ(symlink("file", (d / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", (d / "link-to-sub").c_str()), 0);
  ASSERT_EQ(symlink("missing", (d / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  struct Want {
    bool file, dir;
  };
  std::map<std::string, Want> want = {
      {"file", {true, false}},         {"sub", {false, true}},
      {"link-to-file", {true, false}}, {"link-to-sub", {false, false}},
      {"dangling", {false, false}},    {"fifo", {false, false}}};
  const auto entries = tw::ListFolder(tw::DecodeFileName(d.Path() + "/"), u"*");
  ASSERT_EQ(entries.size(), want.size());
  for (const auto& e : entries) {
    const std::string n = tw::EncodeFileName(e.Name);
    EXPECT_EQ(e.IsFile, want[n].file) << n;
    EXPECT_EQ(e.IsDirectory, want[n].dir) << n;
  }
}

TEST(ListDirectory, AFolderThatCannotBeListedIsEmpty) {
  TTempDir d;
  EXPECT_TRUE(tw::ListFolder(tw::DecodeFileName(d / "missing/"), u"*").empty());
  MakeDirs(d / "closed");
  // With a file inside, an empty listing can only come from the refused read.
  WriteFile(d / "closed/x", "x");
  chmod((d / "closed").c_str(), 0);
  // Root reads any folder, so there the check runs in a child as an ordinary user.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: without root's user id, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // _exit skips destructors, so the child does not run the cleanup of the parent's d.
    _exit(tw::ListFolder(tw::DecodeFileName(d / "closed/"), u"*").empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ListDirectory, NamesThatAreNotUtf8RoundTrip) {
  TTempDir d;
  // E9 opens a three-byte UTF-8 sequence, but "." follows, so the name is invalid UTF-8.
  WriteFile(d / "caf\xE9.txt", "x");
  const auto entries = tw::ListFolder(tw::DecodeFileName(d.Path() + "/"), u"*");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(tw::EncodeFileName(entries[0].Name), "caf\xE9.txt");
  EXPECT_TRUE(entries[0].IsFile);
}
