// Initialise and shutdown of the manager, its handle, clients, interface registrations and the
// services offered by name.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace {

using pmtest::ManagerTest;

// Checks how a manager session starts and ends and what is tied to it. Initialise calls are
// counted and share one handle; the last shutdown calls the registered clients back, and clients,
// interface registrations and host objects do not carry over into the next session. Tests that
// control the session themselves use plain TEST, while the others get a running manager from the
// fixture. A client is registered first, and then handles and interface tables are added in its
// name. Globals carry results out of the client callbacks, which take no arguments.
TEST(ManagerLifecycle, InitialiseIsCountedAndTheLastShutdownStopsTheManager) {
  pmlib_manager_handle_t first = nullptr;
  pmlib_manager_handle_t second = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &first), 0u);
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &second), 0u);
  EXPECT_EQ(first, second);

  EXPECT_EQ(pmlib_manager_shutdown(first), 0u);
  pmlib_mdo_handle_t mdo = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), 0u) << "one initialise is left";
  EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);

  EXPECT_EQ(pmlib_manager_shutdown(second), 0u);
  EXPECT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), PMLIB_MANAGER_E_NOT_INITIALIZED);
  const void* table = nullptr;
  // Calls through a handle whose session has ended, so the handle itself has to stay readable
  // after the last shutdown for the entry to answer with an error.
  EXPECT_EQ(first->get_interface(PMLIB_SERVICE_MDO, 0, 0, &table), PMLIB_MANAGER_E_NOT_INITIALIZED);
  EXPECT_EQ(pmlib_manager_shutdown(first), PMLIB_MANAGER_E_NOT_INITIALIZED);
}

TEST(ManagerLifecycle, InitialiseRefusesBadArguments) {
  EXPECT_EQ(pmlib_manager_initialize(nullptr, nullptr), PMLIB_MANAGER_E_ARGUMENT);
  // Value-initialised, so the functions other than alloc stay null, and an allocator with just one
  // function is refused.
  pmlib_allocator_t incomplete{};
  incomplete.alloc = [](void*, size_t size) { return std::malloc(size); };
  pmlib_manager_config_t config{};
  config.allocator = &incomplete;
  pmlib_manager_handle_t manager = nullptr;
  EXPECT_EQ(pmlib_manager_initialize(&config, &manager), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(manager, nullptr);
}

TEST_F(ManagerTest, HandleCarriesMagicAndVersion) {
  EXPECT_EQ(manager_->magic, PMLIB_MANAGER_MAGIC);
  EXPECT_STREQ(manager_->version, "3.05.4");
  EXPECT_STREQ(pmlib_manager_get_version(), "3.05.4");
}

TEST_F(ManagerTest, ShutdownOfAForeignHandleIsRefused) {
  // The copy has the same magic and version as the real handle, so the refusal has to rest on the
  // address and not on the contents.
  pmlib_manager_s forged = *manager_;
  EXPECT_EQ(pmlib_manager_shutdown(&forged), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(pmlib_manager_shutdown(nullptr), PMLIB_MANAGER_E_ARGUMENT);
}

TEST_F(ManagerTest, OwnServicesAreOfferedByName) {
  for (const char* name :
       {PMLIB_SERVICE_ERRORINFO, PMLIB_SERVICE_HANDLES, PMLIB_SERVICE_USERINFO, PMLIB_SERVICE_MDO,
        PMLIB_SERVICE_SERIALIZATION, PMLIB_SERVICE_LISTS, PMLIB_SERVICE_STORAGE}) {
    SCOPED_TRACE(name);
    const void* table = nullptr;
    ASSERT_EQ(manager_->get_interface(name, 0, 0, &table), 0u);
    ASSERT_NE(table, nullptr);
    // Entry 0 of every table releases it, with the table itself.
    auto release = *static_cast<pmlib_error_t (*const*)(const void*)>(table);
    EXPECT_EQ(release(table), 0u);
  }
  const void* table = nullptr;
  EXPECT_EQ(pmtest::low_bits(manager_->get_interface("_pmlib_no_such_interface", 0, 0, &table)),
            3u);
  // A null name is an argument error, unlike the unknown name above, which is not found.
  EXPECT_EQ(manager_->get_interface(nullptr, 0, 0, &table), PMLIB_MANAGER_E_ARGUMENT);
}

TEST(ManagerLifecycle, StorageIsNotOfferedWithoutStorage) {
  pmlib_manager_config_t config{};
  config.without_storage = 1;
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(&config, &manager), 0u);
  const void* table = nullptr;
  EXPECT_EQ(pmtest::low_bits(manager->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &table)), 3u);
  // Another service still loads, so the flag takes storage away without disturbing the look-up by
  // name.
  EXPECT_EQ(manager->get_interface(PMLIB_SERVICE_MDO, 0, 0, &table), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
}

// Records the order in which the manager's last shutdown calls its clients back.
std::vector<std::string>* g_shutdown_calls = nullptr;
// Set before the last shutdown, because a client callback gets no argument from which it could
// take the manager.
pmlib_manager_handle_t g_manager_in_callback = nullptr;

pmlib_error_t first_client_shutdown() {
  g_shutdown_calls->push_back("first");
  return 0;
}
// Problems are added to the same list as the calls, so the test's comparison with "second",
// "first" fails if one of the checks here goes wrong.
pmlib_error_t second_client_shutdown() {
  g_shutdown_calls->push_back("second");
  // The manager still works while its clients shut down.
  const void* table = nullptr;
  if (g_manager_in_callback->get_interface(PMLIB_SERVICE_HANDLES, 0, 0, &table) != 0) {
    g_shutdown_calls->push_back("services gone");
  }
  // A callback that shuts the manager down again must not start a second teardown.
  if (pmlib_manager_shutdown(g_manager_in_callback) != PMLIB_MANAGER_E_STATE) {
    g_shutdown_calls->push_back("shut down twice");
  }
  return 0;
}

TEST(ManagerLifecycle, LastShutdownCallsEveryClientLatestFirst) {
  std::vector<std::string> calls;
  g_shutdown_calls = &calls;
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  // The second initialise makes the first shutdown below one that is not the last, during which no
  // client may be called.
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  g_manager_in_callback = manager;
  pmlib_client_t first = 0;
  pmlib_client_t second = 0;
  pmlib_client_t again = 0;
  ASSERT_EQ(manager->register_client(0x89, "first", first_client_shutdown, &first), 0u);
  ASSERT_EQ(manager->register_client(0x8a, "second", second_client_shutdown, &second), 0u);
  // A module registering again after its own shutdown gets its client back (and one callback).
  ASSERT_EQ(manager->register_client(0x89, "first", first_client_shutdown, &again), 0u);
  EXPECT_EQ(again, first);
  EXPECT_NE(first, second);

  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
  EXPECT_TRUE(calls.empty()) << "not the last shutdown";
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
  // The client registered later is called first. Registering "first" again added no third call and
  // did not move it behind "second".
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));

  // Clients do not survive the manager: a new session calls nobody back.
  calls.clear();
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
  EXPECT_TRUE(calls.empty());
  // calls is a local of this test, so the global must not keep pointing to it.
  g_shutdown_calls = nullptr;
}

TEST_F(ManagerTest, ClientIsInUseWhileItsHandlesLive) {
  pmlib_client_t client = 0;
  pmlib_client_t other = 0;
  ASSERT_EQ(manager_->register_client(0x89, "module", nullptr, &client), 0u);
  ASSERT_EQ(manager_->register_client(0x8b, "other", nullptr, &other), 0u);
  EXPECT_EQ(manager_->client_in_use(client), 0u);

  // this-> is needed because the new variable already hides the member function of the same name
  // in its own initialiser.
  const pmlib_handle_service_t* handles = this->handles();
  // The addresses of these two locals are registered as handles.
  int a = 0;
  int b = 0;
  ASSERT_EQ(handles->add(client, &a, 0xc011c011u, nullptr), 0u);
  ASSERT_EQ(handles->add(client, &b, 0x65488654u, nullptr), 0u);
  EXPECT_EQ(manager_->client_in_use(client), PMLIB_MANAGER_E_STATE)
      << "a failure, so that a refused shutdown passed on reads as one";
  EXPECT_EQ(manager_->client_in_use(other), 0u);

  ASSERT_EQ(handles->release_handle(&a), 0u);
  EXPECT_NE(manager_->client_in_use(client), 0u) << "one handle is still live";
  // b now has two references, so the first release below leaves it live and the second removes it.
  ASSERT_EQ(handles->addref(&b), 0u);
  ASSERT_EQ(handles->release_handle(&b), 0u);
  EXPECT_NE(manager_->client_in_use(client), 0u) << "a reference is still held";
  ASSERT_EQ(handles->release_handle(&b), 0u);
  EXPECT_EQ(manager_->client_in_use(client), 0u);
}

TEST_F(ManagerTest, InterfaceRegistrationsAreFoundInOrderUntilUnregistered) {
  pmlib_client_t client = 0;
  ASSERT_EQ(manager_->register_client(0x89, "module", nullptr, &client), 0u);
  const char* name = "_pmlib_test_provider_interface";
  static const int kTableA[3] = {1, 2, 3};
  static const int kTableB[3] = {4, 5, 6};
  // Two separate contexts, so that a context handed back with the wrong table would be noticed.
  int context_a = 0;
  int context_b = 0;
  pmlib_registration_t reg_a = 0;
  pmlib_registration_t reg_b = 0;
  ASSERT_EQ(manager_->register_interface(client, name, 0, kTableA, 3, &context_a, &reg_a), 0u);
  ASSERT_EQ(manager_->register_interface(client, name, 0, kTableB, 3, &context_b, &reg_b), 0u);

  uint32_t count = 0;
  ASSERT_EQ(pmlib_manager_interface_count(name, &count), 0u);
  EXPECT_EQ(count, 2u);
  const void* table = nullptr;
  void* context = nullptr;
  // The index counts registrations from 0 in the order they were made. With two of them, 1 is the
  // second table and 2 is past the end.
  ASSERT_EQ(pmlib_manager_interface_get(name, 1, &table, &context), 0u);
  EXPECT_EQ(table, kTableB);
  EXPECT_EQ(context, &context_b);
  EXPECT_EQ(pmtest::low_bits(pmlib_manager_interface_get(name, 2, &table, &context)), 3u);
  ASSERT_EQ(manager_->get_interface(name, 0, 0, &table), 0u);
  EXPECT_EQ(table, kTableA) << "the first registered";

  ASSERT_EQ(manager_->unregister_interface(reg_a), 0u);
  // A registration can be removed once. After that its value is refused like one that was not
  // handed out.
  EXPECT_EQ(manager_->unregister_interface(reg_a), PMLIB_MANAGER_E_BAD_HANDLE);
  // kTableB has moved from index 1 to index 0, so an index does not identify a registration for
  // good.
  ASSERT_EQ(pmlib_manager_interface_get(name, 0, &table, &context), 0u);
  EXPECT_EQ(table, kTableB);
  ASSERT_EQ(manager_->unregister_interface(reg_b), 0u);
  // Counting a name without registrations succeeds with 0, while get_interface fails for the same
  // name.
  ASSERT_EQ(pmlib_manager_interface_count(name, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pmtest::low_bits(manager_->get_interface(name, 0, 0, &table)), 3u);
}

TEST_F(ManagerTest, RegistrationRefusesUnknownClientsAndMissingArguments) {
  pmlib_client_t client = 0;
  ASSERT_EQ(manager_->register_client(0x89, "module", nullptr, &client), 0u);
  static const int kTable[1] = {0};
  // Its address is cast to a client below, giving a value that register_client did not hand out.
  int forged_client = 0;
  pmlib_registration_t reg = 0;
  EXPECT_EQ(manager_->register_interface(reinterpret_cast<pmlib_client_t>(&forged_client), "_x", 0,
                                         kTable, 1, nullptr, &reg),
            PMLIB_MANAGER_E_BAD_HANDLE);
  // This call and the next use the valid client, so the empty name and the missing table are what
  // is refused.
  EXPECT_EQ(manager_->register_interface(client, "", 0, kTable, 1, nullptr, &reg),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(manager_->register_interface(client, "_x", 0, nullptr, 1, nullptr, &reg),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(manager_->register_client(0x89, "module", nullptr, nullptr), PMLIB_MANAGER_E_ARGUMENT);
}

TEST(ManagerLifecycle, RegistrationsEndWithTheSession) {
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  pmlib_client_t client = 0;
  ASSERT_EQ(manager->register_client(0x89, "module", nullptr, &client), 0u);
  static const int kTable[1] = {0};
  pmlib_registration_t reg = 0;
  ASSERT_EQ(
      manager->register_interface(client, "_pmlib_test_interface", 0, kTable, 1, nullptr, &reg),
      0u);
  ASSERT_EQ(pmlib_manager_shutdown(manager), 0u);

  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  // Starts at 99, so the 0 checked below must have been written by the call.
  uint32_t count = 99;
  ASSERT_EQ(pmlib_manager_interface_count("_pmlib_test_interface", &count), 0u);
  EXPECT_EQ(count, 0u);
  // reg comes from the session that has ended and must not match anything in the new one.
  EXPECT_EQ(manager->unregister_interface(reg), PMLIB_MANAGER_E_BAD_HANDLE);
  ASSERT_EQ(pmlib_manager_shutdown(manager), 0u);
}

TEST_F(ManagerTest, CoreAcquireAndReleaseAreCounted) {
  EXPECT_NE(pmlib_manager_core_acquire(nullptr), 0u) << "never acquired with the handle";
  pmlib_manager_s forged = *manager_;
  EXPECT_EQ(pmlib_manager_core_acquire(&forged), PMLIB_MANAGER_E_BAD_HANDLE);
  // The first acquire has to name the handle. The next one may pass null, which failed at the top
  // of this test when nothing had been acquired yet. Two acquires then allow two releases, and a
  // third fails.
  ASSERT_EQ(pmlib_manager_core_acquire(manager_), 0u);
  ASSERT_EQ(pmlib_manager_core_acquire(nullptr), 0u);
  EXPECT_EQ(pmlib_manager_core_release(), 0u);
  EXPECT_EQ(pmlib_manager_core_release(), 0u);
  EXPECT_NE(pmlib_manager_core_release(), 0u) << "released more often than acquired";
}

TEST(ManagerLifecycle, ObjectsLeftByTheHostAreFreedAtTheLastShutdown) {
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  pmlib_mdo_handle_t tree = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_from_json(
                R"({"context":"pmlib_ctx_album","values":{"pmlib_val_display":"A"},
                    "children":[{"context":"pmlib_ctx_track"}]})",
                &tree),
            0u);
  // Neither the user nor the tree, an album with one track below it, is released by this test.
  // Both are left for the shutdown.
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);
  ASSERT_EQ(pmlib_manager_shutdown(manager), 0u);  // the sanitizer build reports a leak otherwise

  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  const void* table = nullptr;
  ASSERT_EQ(manager->get_interface(PMLIB_SERVICE_HANDLES, 0, 0, &table), 0u);
  auto* handles = static_cast<const pmlib_handle_service_t*>(table);
  // The old pointers are handed to the handle service of a new session. The objects behind them
  // are gone, so the service has to refuse them without relying on their contents.
  EXPECT_EQ(handles->validate_mdo(tree), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(handles->validate_user(user), PMLIB_MANAGER_E_BAD_HANDLE);
  ASSERT_EQ(pmlib_manager_shutdown(manager), 0u);
}

}  // namespace
