// pmplaylist run as a process, from an empty working directory of its own with its own home and
// store: the fixture the tool's tests share.
#ifndef PMLIB_TESTS_CLI_TOOL_FIXTURE_H_
#define PMLIB_TESTS_CLI_TOOL_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace pmcli_test {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A scratch directory per test: the working directory, HOME and the store live in it.
class ToolTest : public ::testing::Test {
 protected:
  // A tool process started and not yet waited for.
  struct Started {
    pid_t pid = -1;
    std::string tag;
  };

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ =
        fs::temp_directory_path() / ("pmplaylist-test-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string store_dir() const { return (root_ / "store").string(); }

  // Runs the tool with these arguments ("@fixtures" stands for the fixture directory, "@store"
  // for a store directory of the test, "@root" for the scratch directory) and answers its exit
  // status and outputs, with those paths written back as "@fixtures" and "@store".
  ToolRun run(std::vector<std::string> args) const { return finish(start(std::move(args))); }

  // The two halves of run, for tools that run at the same time: each started run with its own
  // `tag` writes its outputs to files of its own. With a `wrapper` (a program and its arguments,
  // "@store" replaced too) the tool is started through it, as its last arguments.
  Started start(std::vector<std::string> args, const std::string& tag = "",
                std::vector<std::string> wrapper = {}) const {
    for (std::string& arg : wrapper) replace_all(arg, "@store", store_dir());
    for (std::string& arg : args) {
      replace_all(arg, "@fixtures", fixtures_dir());
      replace_all(arg, "@store", store_dir());
      replace_all(arg, "@root", root_.string());
    }
    // A cross build starts the tool through the emulator that runs the tests (words split at
    // spaces; none otherwise), right before the tool, so that a wrapper starts the emulator.
    std::vector<std::string> emulator;
    std::istringstream emulator_words(PMPLAYLIST_EMULATOR);
    for (std::string word; emulator_words >> word;) emulator.push_back(word);
    std::vector<char*> argv;
    std::string tool = PMPLAYLIST_TOOL;
    for (std::string& arg : wrapper) argv.push_back(arg.data());
    for (std::string& word : emulator) argv.push_back(word.data());
    argv.push_back(tool.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = {"HOME=" + (root_ / "home").string(), "LC_ALL=C",
                                         "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), env_.begin(), env_.end());
    // Sanitizer settings reach the tool as they reach the test.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(keep))
        env_text.push_back(std::string(keep) + "=" + value);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    const std::string out_path = (root_ / ("stdout" + tag)).string();
    const std::string err_path = (root_ / ("stderr" + tag)).string();
    const std::string work = (root_ / "work").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The tool must not depend on the directory it is started from.
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    Started started;
    started.tag = tag;
    const std::string program = argv[0];
    const int spawned =
        posix_spawnp(&started.pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      started.pid = -1;
    }
    return started;
  }

  ToolRun finish(const Started& started) const {
    ToolRun result;
    if (started.pid < 0) return result;
    int status = 0;
    waitpid(started.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_text(root_ / ("stdout" + started.tag));
    result.err = read_text(root_ / ("stderr" + started.tag));
    for (std::string* text : {&result.out, &result.err}) {
      replace_all(*text, fixtures_dir(), "@fixtures");
      replace_all(*text, store_dir(), "@store");
    }
    return result;
  }

  static std::string fixtures_dir() { return std::string(PMPLAYLIST_TEST_DIR) + "/fixtures"; }

  fs::path root_;
  // More "NAME=value" settings of the tool's environment ("MPD_HOST=...", "BEETSDIR=...").
  std::vector<std::string> env_;
};

}  // namespace pmcli_test

#endif  // PMLIB_TESTS_CLI_TOOL_FIXTURE_H_
