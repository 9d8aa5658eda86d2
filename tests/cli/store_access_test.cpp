// Stores the tool may not change: on a read-only medium, another user's, on a full disk. The
// commands that only read work; those that must write say in words why they cannot.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using pmcli_test::ToolRun;
using pmcli_test::ToolTest;
namespace fs = std::filesystem;

// Runs the rest of its arguments with the store directory ("$0") mounted read-only, in a mount
// namespace of its own.
const std::vector<std::string> kReadOnlyMedium = {
    "/usr/bin/unshare",
    "-m",
    "/bin/sh",
    "-c",
    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
    "@store"};
const std::vector<std::string> kUserNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};

class StoreAccessTest : public ToolTest {
 protected:
  ToolRun run_through(const std::vector<std::string>& wrapper, std::vector<std::string> args) {
    return finish(start(std::move(args), "", wrapper));
  }
  // Whether the wrapper can run the tool here (it needs the rights to mount or to change user).
  bool can_use(const std::vector<std::string>& wrapper) {
    fs::create_directories(store_dir());
    return run_through(wrapper, {"--store", "@store", "attributes"}).status == 0;
  }
};

std::string user_name(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

TEST_F(StoreAccessTest, ReadsAStoreItMayNotChangeAndSaysWhyItCannotWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::string why;
  };
  const Case cases[] = {
      {"read-only medium", kReadOnlyMedium, "the store is on a read-only file system"},
      {"another user's store", kUserNobody,
       "user nobody may not write to @store, which belongs to " + user_name(geteuid())},
  };
  size_t tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store_dir());
    if (!can_use(c.wrapper)) continue;
    ++tried;
    // Readable by everyone, writable by its owner only, as a store is made by default.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    ToolRun imported =
        run({"--store", "@store", "import", "@fixtures/library.csv", "--collection", "fixture"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(store_dir())) {
      before.push_back(entry.path().filename().string());
    }
    std::sort(before.begin(), before.end());

    ToolRun listed = run_through(c.wrapper, {"--store", "@store", "collections", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("fixture"), std::string::npos) << listed.out;
    ToolRun checked = run_through(c.wrapper, {"--store", "@store", "collections", "check"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("sound"), std::string::npos) << checked.out;
    ToolRun generated = run_through(c.wrapper, {"--store", "@store", "generate", "--collection",
                                                "fixture", "GENPL WHERE PM_Genre == 'Hard Rock'"});
    EXPECT_EQ(generated.status, 0) << generated.err;
    EXPECT_NE(generated.out.find("Black Dog"), std::string::npos) << generated.out;
    ToolRun shown =
        run_through(c.wrapper, {"--store", "@store", "show", "--collection", "fixture", "t1"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("For Those About To Rock"), std::string::npos) << shown.out;

    const std::vector<std::vector<std::string>> writes = {
        {"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", "fixture"},
        {"--store", "@store", "collections", "remove", "fixture"},
        {"--store", "@store", "collections", "compact"},
    };
    for (const auto& write : writes) {
      SCOPED_TRACE(write[2]);
      ToolRun refused = run_through(c.wrapper, write);
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find(c.why), std::string::npos) << refused.err;
    }
    // The code after the words: the file system's for the lock file an import makes, the
    // store's for compaction.
    ToolRun import = run_through(c.wrapper, writes.front());
    EXPECT_NE(import.err.find(c.why + " (E"), std::string::npos) << import.err;
    ToolRun compact = run_through(c.wrapper, writes.back());
    EXPECT_NE(compact.err.find(c.why + " (0x90890516)"), std::string::npos) << compact.err;

    // Nothing was made or changed beside the store.
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(store_dir())) {
      after.push_back(entry.path().filename().string());
    }
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_NE(run({"--store", "@store", "generate", "--collection", "fixture", "GENPL"})
                  .out.find("Black Dog"),
              std::string::npos);
  }
  if (tried == 0) GTEST_SKIP() << "needs the rights to mount file systems and to change user";
}

// An import that runs out of disk stores nothing and says why.
TEST_F(StoreAccessTest, ImportOnAFullDiskSaysSo) {
  const std::vector<std::string> small_disk = {
      "/usr/bin/unshare",
      "-m",
      "/bin/sh",
      "-c",
      "mount -t tmpfs -o size=96k none \"$0\" && exec \"$@\"",
      "@store"};
  if (!can_use(small_disk)) GTEST_SKIP() << "needs the rights to mount file systems";
  const std::string library = (root_ / "large.jsonl").string();
  {
    std::ofstream out(library);
    for (int i = 0; i < 4000; ++i) {
      out << "{\"ident\": \"track" << i << "\", \"title\": \"A title long enough to fill " << i
          << "\", \"artist\": \"Artist " << i % 50 << "\", \"year\": " << 1950 + i % 70 << "}\n";
    }
  }
  ToolRun full =
      run_through(small_disk, {"--store", "@store", "import", library, "--collection", "large"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("the disk holding the store is full (0x9"), std::string::npos)
      << full.err;
  EXPECT_EQ(full.err.find("imported"), std::string::npos) << full.out;
}

}  // namespace
