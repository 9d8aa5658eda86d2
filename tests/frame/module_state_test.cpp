// The module-wide state behind initialise and shutdown: the services found, the client, the
// storage location and value-key map slots, and a shutdown refused while handles are live.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_module_state.h"
#include "frame/pmlib_playlist.h"
#include "support/host_support.h"
#include "support/module_fixture.h"

namespace {

namespace frame = pmlib::frame;

// Every service table the frame keeps, in look-up order.
std::vector<const void*> service_tables() {
  const frame::Services& s = frame::services();
  // The pointers are copied as they are now, so the list has to be fetched again after an
  // initialise or shutdown.
  return {s.errorinfo, s.handles, s.userinfo, s.lists, s.mdo, s.serialization, s.storage};
}

// The module counts as down only when the tables, the client, the manager and the initialised flag
// have all been reset.
void expect_all_services_gone() {
  for (const void* table : service_tables()) EXPECT_EQ(table, nullptr);
  EXPECT_EQ(frame::client(), 0u);
  EXPECT_EQ(frame::manager(), nullptr);
  EXPECT_FALSE(frame::initialized());
}

class ModuleStateTest : public pmtest::ModuleTest {};

TEST_F(ModuleStateTest, InitialiseFindsEveryService) {
  for (const void* table : service_tables()) EXPECT_NE(table, nullptr);
  EXPECT_NE(frame::client(), 0u);
  EXPECT_EQ(frame::manager(), manager());
  EXPECT_TRUE(frame::initialized());
  // The fixture initialised the module once, and the shutdown tests below rely on that count.
  EXPECT_EQ(frame::init_count(), 1u);
}

class WithoutStorageTest : public pmtest::ModuleTest {
 protected:
  void configure(pmlib_manager_config_t& config) override { config.without_storage = 1; }
};

// A manager without storage does not make initialise fail. The storage pointer can therefore be
// null while initialized() is true.
TEST_F(WithoutStorageTest, StorageIsSimplyAbsent) {
  EXPECT_EQ(frame::services().storage, nullptr);
  EXPECT_NE(frame::services().serialization, nullptr);
  EXPECT_TRUE(frame::initialized());
}

// Supplies a manager but leaves the module down, so these tests make and balance the initialise
// calls themselves.
class ModuleLifecycleTest : public pmtest::HostManagerTest {};

TEST_F(ModuleLifecycleTest, LastShutdownForgetsEverything) {
  expect_all_services_gone();
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  EXPECT_EQ(frame::init_count(), 2u);
  // Lowers the count from 2 to 1 and keeps the services. Only the second shutdown clears them.
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_TRUE(frame::initialized());
  EXPECT_NE(frame::services().handles, nullptr);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  expect_all_services_gone();
}

// Global because the creators are passed as plain function pointers, which cannot capture a local.
// It counts refused attempts as well.
int g_creations = 0;

pmlib_error_t create_value_key_map(pmcore_stringmap_t* out) {
  ++g_creations;
  return pmcore_stringmap_create(out, 0x1100);
}

pmlib_error_t refuse_value_key_map(pmcore_stringmap_t* out) {
  ++g_creations;
  *out = nullptr;
  return 0x900d0002u;
}

// The fixture's allocator check proves that teardown deleted the map.
TEST_F(ModuleStateTest, ValueKeyMapIsMadeOnceAndKeptUntilTeardown) {
  g_creations = 0;
  pmcore_stringmap_t map = nullptr;
  // The creator's code comes back unmapped, and a refusal is not remembered: the slot stays empty,
  // so the next call tries again.
  EXPECT_EQ(frame::value_key_map_get_or_create(&refuse_value_key_map, &map), 0x900d0002u);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(frame::value_key_map(), nullptr);

  ASSERT_EQ(frame::value_key_map_get_or_create(&create_value_key_map, &map), 0u);
  ASSERT_NE(map, nullptr);
  pmcore_stringmap_t again = nullptr;
  ASSERT_EQ(frame::value_key_map_get_or_create(&create_value_key_map, &again), 0u);
  EXPECT_EQ(again, map);
  EXPECT_EQ(frame::value_key_map(), map);
  // One refused attempt and one successful one. The third request found the map and did not call
  // its creator.
  EXPECT_EQ(g_creations, 2);
}

// The location a storage call would use: a copy the caller owns, nullptr when none is set.
std::string location_now() {
  char* copy = nullptr;
  EXPECT_EQ(frame::storage_location_copy(&copy), 0u);
  std::string text = copy != nullptr ? copy : "<none>";
  // The text has already been copied into the string, so the buffer can go. With no location set,
  // this passes null.
  pmcore::mem_free(copy);
  return text;
}

TEST_F(ModuleStateTest, StorageLocationIsOwnedByTheFrame) {
  EXPECT_EQ(location_now(), "<none>");
  // Ownership passes with the call: the test frees none of these strings, so each must be a heap
  // copy and not a literal.
  frame::storage_location_replace(pmcore_string_dup("/tmp/first"));
  EXPECT_EQ(location_now(), "/tmp/first");
  frame::storage_location_replace(pmcore_string_dup("/tmp/second"));
  EXPECT_EQ(location_now(), "/tmp/second");
  frame::storage_location_replace(nullptr);
  EXPECT_EQ(location_now(), "<none>");
  // Left set: teardown frees it (the fixture checks that nothing is left).
  frame::storage_location_replace(pmcore_string_dup("/tmp/kept"));
}

// A live handle of the module: registered with the handle service under the module's client.
class LiveHandleTest : public pmtest::ModuleTest {
 protected:
  // Whoever calls this must release the handle before the fixture's teardown, or the shutdown
  // there is refused.
  void add_handle() {
    ASSERT_EQ(frame::services().handles->add(frame::client(), &object_,
                                             pmlib::collections::kCollectionMagic, nullptr),
              0u);
  }
  int object_ = 0;
};

TEST_F(LiveHandleTest, ShutdownIsRefusedAndChangesNothing) {
  add_handle();
  pmtest::LogCapture log(0xf, PMLIB_LOG_LEVEL_ERROR);
  // A copy, not a reference, since a reference would compare the live state with itself
  // afterwards.
  const frame::Services before = frame::services();
  const pmlib_client_t client = frame::client();

  const pmlib_error_t answer = pmlib_playlist_shutdown();
  EXPECT_NE(answer & 0x80000000u, 0u);
  EXPECT_EQ(answer & 0xffff0000u, 0x90890000u);
  // The refused shutdown does not use up the initialise: the count stays at 1, so a later shutdown
  // can still succeed.
  EXPECT_EQ(frame::init_count(), 1u);
  EXPECT_EQ(frame::client(), client);
  EXPECT_EQ(frame::services().handles, before.handles);
  EXPECT_EQ(frame::services().storage, before.storage);
  // The module still works: the handle is still valid through it.
  pmlib::frame::ApiCall call("pmlib_playlist_test_call");
  EXPECT_TRUE(call.require_initialized());
  EXPECT_TRUE(call.validate(&object_, pmlib::collections::kCollectionMagic));

  const auto failed =
      log.with_message(PMLIB_LOG_LEVEL_ERROR, "Playlist Shutdown Failed: services still in use");
  // The failure is logged twice, first under the module's package 0x89 and then under the
  // manager's 0x31.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].code, 0x890000u);
  EXPECT_EQ(failed[1].code, 0x310000u);
  EXPECT_TRUE(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").empty());

  ASSERT_EQ(frame::services().handles->release_handle(&object_), 0u);
  // Now the fixture's shutdown goes through.
}

// Shutting down the manager overrides both things that hold back an ordinary shutdown: a count of
// 2 and a live handle, which is never released here.
TEST_F(ModuleLifecycleTest, ManagerShutdownTearsDownDespiteLiveHandles) {
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  int object = 0;
  ASSERT_EQ(frame::services().handles->add(frame::client(), &object,
                                           pmlib::collections::kCollectionMagic, nullptr),
            0u);
  {
    pmtest::LogCapture log;
    shutdown_manager();
    // One line although the module was initialised twice: the teardown runs once, not once per
    // count.
    EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").size(), 1u);
  }
  expect_all_services_gone();
  EXPECT_EQ(frame::init_count(), 0u);
  // With the count already at 0, a further shutdown is refused and does not count below zero.
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

TEST(ShutdownCallback, AnswersSevenWhenTheModuleIsDown) {
  // A plain 7 without package bits, which the foreign-code mapping would turn into 0x90890007.
  EXPECT_EQ(frame::shutdown_callback(), 7u);
}

}  // namespace
