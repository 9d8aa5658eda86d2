// A host that shuts the library down from an exit handler or a static destructor: by then the
// exiting thread's own thread-local objects are gone, and the calls made there must still work
// (in the sanitizer build a use of freed memory fails the child process).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace {

pmlib_manager_handle_t g_manager = nullptr;
pmlib_playlist_collection_handle_t g_collection = nullptr;

void shut_down_at_exit() {
  // Each of these records error information on the exiting thread.
  bool ok = pmlib_playlist_collection_release(g_collection) == 0;
  uint32_t count = 0;
  ok = ok && pmlib_playlist_attributes_count(&count) == 0;
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  ok = ok && info != nullptr && info->error_code == 0;
  ok = ok && pmlib_playlist_shutdown() == 0;
  ok = ok && pmlib_manager_shutdown(g_manager) == 0;
  if (!ok) _exit(3);
}

TEST(ExitHandlers, TheLibraryShutsDownFromAnExitHandler) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (pmlib_manager_initialize(nullptr, &g_manager) != 0) _exit(1);
    if (pmlib_playlist_initialize(g_manager) != 0) _exit(1);
    if (pmlib_playlist_collection_create("At exit", &g_collection) != 0) _exit(1);
    // A call now makes this thread's error information before the handler is registered, so that
    // it is destroyed before the handler runs.
    uint32_t count = 0;
    if (pmlib_playlist_collection_ident_count(g_collection, &count) != 0) _exit(1);
    std::atexit(shut_down_at_exit);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
