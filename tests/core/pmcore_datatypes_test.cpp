// The container package: counted initialise and shutdown, creates refused while it is off, a
// start-up that fails, and the logging of container failures (answers are not logged).
#include "core/pmcore_datatypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_hashtable.h"
#include "core/pmcore_sort.h"
#include "core/pmcore_stack.h"
#include "core/pmcore_stringmap.h"
#include "core/pmcore_stringtable.h"
#include "core/pmcore_thread.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"

namespace {

// Drives the package's start count, a failed start and the error logging on top of the container
// fixture, which has already started the package once. creates() supplies a callable per container
// type that makes and deletes one, so the same loop can show creates working while the count is
// above zero and refused at zero. Tests that stop the package or release the core must restore
// both before they end, because the fixture's TearDown expects to release them successfully.
class DatatypesTest : public pmtest::ContainerTest {};

// A call that creates a container and deletes it again on success, answering the create's code.
template <typename Handle, typename Create>
std::function<pmlib_error_t()> create_call(Create create, pmlib_error_t (*destroy)(Handle)) {
  // Captured by value, because the callable outlives the parameters of create_call(). A created
  // container is deleted at once and leaves no block for the tear-down to find.
  return [create, destroy] {
    Handle handle = nullptr;
    pmlib_error_t code = create(&handle);
    if (code == 0) {
      EXPECT_EQ(destroy(handle), 0u);
    }
    return code;
  };
}

std::vector<std::pair<std::string, std::function<pmlib_error_t()>>> creates() {
  // Each lambda fixes the other arguments of its create function, so the callables share one
  // signature; the name labels the type that failed.
  return {
      {"vector2",
       create_call(
           [](pmcore_vector2_t* out) { return pmcore_vector2_create(out, 4, 0, nullptr, nullptr); },
           pmcore_vector2_delete)},
      {"vector",
       create_call(
           [](pmcore_vector_t* out) { return pmcore_vector_create(out, 0, nullptr, nullptr); },
           pmcore_vector_delete)},
      {"stack",
       create_call([](pmcore_stack_t* out) { return pmcore_stack_create(out, 0, nullptr); },
                   pmcore_stack_delete)},
      {"hashtable",
       create_call([](pmcore_hashtable_t* out) { return pmcore_hashtable_create(out, 0, nullptr); },
                   pmcore_hashtable_delete)},
      {"stringmap",
       create_call([](pmcore_stringmap_t* out) { return pmcore_stringmap_create(out, 0); },
                   pmcore_stringmap_delete)},
      {"stringtable",
       create_call([](pmcore_stringtable_t* out) { return pmcore_stringtable_create(out, 0); },
                   pmcore_stringtable_delete)},
  };
}

TEST_F(DatatypesTest, CountsInitialiseAndShutdown) {
  // SetUp has counted one start, so the second one makes 2, and a single shutdown returns to 1
  // with the package still on.
  EXPECT_EQ(pmcore_datatypes_initialized(), 1u);
  ASSERT_EQ(pmcore_datatypes_initialize(), 0u);
  EXPECT_EQ(pmcore_datatypes_initialized(), 2u);
  ASSERT_EQ(pmcore_datatypes_shutdown(), 0u);
  EXPECT_EQ(pmcore_datatypes_initialized(), 1u);
  for (auto& [name, create] : creates()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create(), 0u);
  }
  ASSERT_EQ(pmcore_datatypes_shutdown(), 0u);
  EXPECT_EQ(pmcore_datatypes_initialized(), 0u);
  // With the count already at 0, a further shutdown is answered with a code of its own.
  EXPECT_EQ(pmcore_datatypes_shutdown(), PMCORE_PACKAGE_NOT_STARTED);
  for (auto& [name, create] : creates()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create(), PMCORE_DT_ERR_NOT_INITIALIZED);
  }
  ASSERT_EQ(pmcore_datatypes_initialize(), 0u);  // for the fixture's shutdown
}

// With the manager's core not held, the start-up's core acquire fails: the package answers 10
// and stays off.
TEST_F(DatatypesTest, FailedStartUpLeavesThePackageOff) {
  ASSERT_EQ(pmcore_datatypes_shutdown(), 0u);
  // The order matters: the package is stopped first, then the fixture's hold on the core is given
  // up, so the start that follows has no core to acquire.
  ASSERT_EQ(pmlib_manager_core_release(), 0u);
  EXPECT_EQ(pmcore_datatypes_initialize(), PMCORE_PACKAGE_STARTUP_FAILED);
  EXPECT_EQ(pmcore_datatypes_initialized(), 0u);
  // The core comes back first, since the package cannot start without it.
  ASSERT_EQ(pmlib_manager_core_acquire(manager()), 0u);
  ASSERT_EQ(pmcore_datatypes_initialize(), 0u);
  EXPECT_EQ(pmcore_datatypes_initialized(), 1u);
}

// Failures (bit 31) reach the log at error level with the container's source name and no
// message; answers without bit 31 are not logged.
TEST_F(DatatypesTest, LogsFailuresUnderTheContainersName) {
  pmtest::LogCapture capture;
  ASSERT_EQ(pmlib_manager_logging_set_levels(0x0d, PMLIB_LOG_LEVEL_ERROR), 0u);
  ASSERT_EQ(pmlib_manager_logging_set_levels(0x0f, PMLIB_LOG_LEVEL_ERROR), 0u);
  pmcore_vector2_t v = nullptr;
  ASSERT_EQ(pmcore_vector2_create(&v, 4, 0, nullptr, nullptr), 0u);
  pmcore_hashtable_t t = nullptr;
  ASSERT_EQ(pmcore_hashtable_create(&t, PMCORE_HASH_UNIQUE, nullptr), 0u);
  pmcore_stringtable_t s = nullptr;
  ASSERT_EQ(pmcore_stringtable_create(&s, 0), 0u);
  pmcore_stringmap_t m = nullptr;
  ASSERT_EQ(pmcore_stringmap_create(&m, 0), 0u);
  // Stored so that the later add of "K" hits a present key: letter case does not tell keys apart
  // in this table.
  ASSERT_EQ(pmcore_hashtable_add(t, "k", nullptr, 0, true), 0u);

  struct Case {
    const char* source;
    std::function<pmlib_error_t()> call;
    pmlib_error_t code;
    bool logged;
  };
  // The vector is created with a record size of 4, so adding this word with a size of 3 is
  // refused.
  uint32_t word = 0;
  void* record = nullptr;
  const char* text = nullptr;
  // The lambdas hold the containers by reference and run later in the loop, so the containers must
  // still exist then. The vector and the string table are empty, which puts index 5 and index 4
  // out of range.
  const std::vector<Case> cases = {
      {"pmcore_vector2", [&] { return pmcore_vector2_add(v, &word, 3, nullptr); },
       PMCORE_DT_ERR_RECORD_SIZE, true},
      {"pmcore_vector2", [&] { return pmcore_vector2_get(v, 5, &record); }, PMCORE_DT_OUT_OF_RANGE,
       false},
      {"pmcore_vector", [&] { return pmcore_vector_add(nullptr, 1); }, PMCORE_DT_ERR_ARGUMENT,
       true},
      {"pmcore_stack", [&] { return pmcore_stack_push(nullptr, 1); }, PMCORE_DT_ERR_ARGUMENT, true},
      {"pmcore_sort", [&] { return pmcore_sort(nullptr, 1, 4, nullptr, nullptr); },
       PMCORE_SORT_ERR_ARGUMENT, true},
      {"pmcore_hashtable", [&] { return pmcore_hashtable_add(t, "K", nullptr, 0, true); },
       PMCORE_DT_ERR_KEY_PRESENT, true},
      {"pmcore_hashtable", [&] { return pmcore_hashtable_get(t, "x", 0, nullptr, nullptr); },
       PMCORE_DT_NOT_FOUND, false},
      {"pmcore_stringmap", [&] { return pmcore_stringmap_get(nullptr, "k", 0, &text); },
       PMCORE_DT_ERR_ARGUMENT, true},
      {"pmcore_stringtable", [&] { return pmcore_stringtable_load(s, "x", 1); },
       PMCORE_DT_ERR_ARGUMENT, true},
      {"pmcore_stringtable", [&] { return pmcore_stringtable_get(s, 4, &text); },
       PMCORE_DT_OUT_OF_RANGE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.code));
    capture.clear();
    EXPECT_EQ(c.call(), c.code);
    std::vector<pmtest::LogLine> lines = capture.lines();
    if (!c.logged) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Exactly one line is allowed, so a failure logged twice on its way out would show up too.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, c.source);
    EXPECT_EQ(lines[0].level, PMLIB_LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[0].code, c.code);
    EXPECT_FALSE(lines[0].has_message);
  }
  // These were not handed to keep(), so they are deleted here, before TearDown stops the package
  // and the remaining blocks are counted.
  EXPECT_EQ(pmcore_vector2_delete(v), 0u);
  EXPECT_EQ(pmcore_hashtable_delete(t), 0u);
  EXPECT_EQ(pmcore_stringtable_delete(s), 0u);
  EXPECT_EQ(pmcore_stringmap_delete(m), 0u);
}

}  // namespace
