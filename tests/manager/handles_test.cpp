// The handle service and users: a handle is valid from its add to its last release and refused
// before and after, whatever pointer is passed.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "manager_fixture.h"

namespace {

constexpr uint32_t kCollectionMagic = 0xc011c011u;
constexpr uint32_t kResultsMagic = 0x65488654u;

class HandleTest : public pmtest::ManagerTest {
 protected:
  void SetUp() override {
    pmtest::ManagerTest::SetUp();
    service_ = handles();
    ASSERT_NE(service_, nullptr);
  }
  const pmlib_handle_service_t* service_ = nullptr;
};

// Counts the delete callbacks of objects it owns.
struct Tracked {
  static std::atomic<int> deletes;
  static void on_delete(void* object) {
    ++deletes;
    delete static_cast<Tracked*>(object);
  }
};
std::atomic<int> Tracked::deletes{0};

TEST_F(HandleTest, ValidFromAddToTheLastRelease) {
  Tracked::deletes = 0;
  auto* object = new Tracked;
  ASSERT_EQ(service_->add(0, object, kCollectionMagic, Tracked::on_delete), 0u);
  EXPECT_EQ(service_->validate(object, kCollectionMagic), 0u);
  EXPECT_EQ(service_->validate(object, kResultsMagic), PMLIB_MANAGER_E_BAD_HANDLE)
      << "live, but of another kind";
  ASSERT_EQ(service_->addref(object), 0u);
  ASSERT_EQ(service_->release_handle(object), 0u);
  EXPECT_EQ(Tracked::deletes, 0);
  EXPECT_EQ(service_->validate(object, kCollectionMagic), 0u);
  ASSERT_EQ(service_->release_handle(object), 0u);
  EXPECT_EQ(Tracked::deletes, 1);

  // The stale address is refused by every entry and deleted no second time.
  EXPECT_EQ(service_->validate(object, kCollectionMagic), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(service_->addref(object), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(service_->release_handle(object), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(Tracked::deletes, 1);
}

// Many handles added and released in a random order, at neighbouring addresses (one array), so
// that the registry's table grows, its probe runs wrap and removals move later entries back:
// after every step each live address is valid with its own magic and each released one refused.
TEST_F(HandleTest, ManyHandlesComeAndGoInAnyOrder) {
  constexpr size_t kObjects = 5000;
  std::vector<uint64_t> objects(kObjects);
  std::vector<bool> live(kObjects, false);
  std::vector<size_t> live_list;
  uint32_t random = 12345;
  auto next = [&random] {
    random = random * 1103515245u + 12345u;
    return random >> 8;
  };
  auto magic_of = [](size_t i) { return i % 2 == 0 ? kCollectionMagic : kResultsMagic; };
  for (int step = 0; step < 40000; ++step) {
    const size_t i = next() % kObjects;
    // Add more often than release while few are live, then the other way round.
    const bool add = !live[i] && (live_list.size() < kObjects / 2 || next() % 3 == 0);
    if (add) {
      ASSERT_EQ(service_->add(0, &objects[i], magic_of(i), nullptr), 0u);
      live[i] = true;
      live_list.push_back(i);
    } else if (!live_list.empty()) {
      const size_t at = next() % live_list.size();
      const size_t j = live_list[at];
      live_list[at] = live_list.back();
      live_list.pop_back();
      ASSERT_EQ(service_->release_handle(&objects[j]), 0u);
      live[j] = false;
    }
    if (step % 997 == 0 || step > 39900) {
      for (size_t k = 0; k < kObjects; ++k) {
        ASSERT_EQ(service_->validate(&objects[k], magic_of(k)),
                  live[k] ? 0u : PMLIB_MANAGER_E_BAD_HANDLE)
            << "object " << k << " at step " << step;
      }
    }
  }
  for (size_t j : live_list) ASSERT_EQ(service_->release_handle(&objects[j]), 0u);
}

// A thread that found a handle valid must see its release by another thread, and a new object
// registered at the same address with another magic, as soon as either is ordered before its
// next look.
TEST_F(HandleTest, AReleaseOrReuseByAnotherThreadIsSeenWhereTheHandleWasValidBefore) {
  uint64_t object = 0;
  ASSERT_EQ(service_->add(0, &object, kCollectionMagic, nullptr), 0u);
  std::atomic<int> stage{0};
  std::vector<pmlib_error_t> seen;
  std::thread reader([&] {
    seen.push_back(service_->validate(&object, kCollectionMagic));
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    seen.push_back(service_->validate(&object, kCollectionMagic));
    seen.push_back(service_->validate(&object, kResultsMagic));
    stage = 3;
    while (stage.load() != 4) std::this_thread::yield();
    seen.push_back(service_->validate(&object, kCollectionMagic));
    seen.push_back(service_->validate(&object, kResultsMagic));
  });
  while (stage.load() != 1) std::this_thread::yield();
  ASSERT_EQ(service_->release_handle(&object), 0u);
  stage = 2;
  while (stage.load() != 3) std::this_thread::yield();
  ASSERT_EQ(service_->add(0, &object, kResultsMagic, nullptr), 0u);
  stage = 4;
  reader.join();
  const std::vector<pmlib_error_t> expected = {
      0u, PMLIB_MANAGER_E_BAD_HANDLE, PMLIB_MANAGER_E_BAD_HANDLE, PMLIB_MANAGER_E_BAD_HANDLE, 0u};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(service_->release_handle(&object), 0u);
}

TEST_F(HandleTest, AnAddressIsRegisteredOnce) {
  int object = 0;
  ASSERT_EQ(service_->add(0, &object, kCollectionMagic, nullptr), 0u);
  EXPECT_NE(service_->add(0, &object, kResultsMagic, nullptr), 0u);
  EXPECT_EQ(service_->validate(&object, kCollectionMagic), 0u) << "the first registration stands";
  EXPECT_EQ(service_->add(0, nullptr, kCollectionMagic, nullptr), PMLIB_MANAGER_E_ARGUMENT);
  ASSERT_EQ(service_->release_handle(&object), 0u);
}

TEST_F(HandleTest, ForgedPointersAreRefusedWithoutBeingRead) {
  int on_stack = 0;
  std::unique_ptr<int> on_heap(new int(0));
  // Addresses no one registered; some cannot even be read. Reading through any of them would
  // crash or show up in the sanitizer build.
  std::vector<const void*> forged = {&on_stack,
                                     on_heap.get(),
                                     reinterpret_cast<const void*>(1),
                                     reinterpret_cast<const void*>(0xdeadbeefu),
                                     reinterpret_cast<const char*>(on_heap.get()) + 1,
                                     reinterpret_cast<const void*>(~uintptr_t{0})};
  for (const void* pointer : forged) {
    SCOPED_TRACE(pointer);
    EXPECT_EQ(service_->validate(pointer, kCollectionMagic), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(service_->addref(pointer), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(service_->release_handle(pointer), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(service_->validate_user(pointer), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(service_->validate_mdo(pointer), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_NE(service_->validate_list_element(pointer), 0u);
    auto* mdo = reinterpret_cast<pmlib_mdo_handle_t>(const_cast<void*>(pointer));
    const char* text = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_get_type(mdo, &text), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(pmlib_manager_mdo_release(mdo), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(pmlib_manager_user_release(reinterpret_cast<pmlib_user_handle_t>(mdo)),
              PMLIB_MANAGER_E_BAD_HANDLE);
  }
  for (auto validate :
       {service_->validate_user, service_->validate_mdo, service_->validate_list_element}) {
    EXPECT_EQ(validate(nullptr), PMLIB_MANAGER_E_ARGUMENT);
  }
}

// A delete callback that gives back the handle it holds, as a joined collection does.
struct Holder {
  const pmlib_handle_service_t* service;
  void* held;
  static void on_delete(void* object) {
    auto* holder = static_cast<Holder*>(object);
    if (holder->held != nullptr) holder->service->release_handle(holder->held);
    ++Tracked::deletes;
    delete holder;
  }
};

TEST_F(HandleTest, DeleteCallbacksMayReleaseOtherHandles) {
  Tracked::deletes = 0;
  // A chain: each holder keeps the previous one; releasing the last releases all of them.
  void* previous = nullptr;
  for (int i = 0; i < 5; ++i) {
    auto* holder = new Holder{service_, previous};
    ASSERT_EQ(service_->add(0, holder, kCollectionMagic, Holder::on_delete), 0u);
    previous = holder;
  }
  ASSERT_EQ(service_->release_handle(previous), 0u);
  EXPECT_EQ(Tracked::deletes, 5);
}

TEST_F(HandleTest, ConcurrentAddRefAndReleaseDeleteEachObjectOnce) {
  Tracked::deletes = 0;
  constexpr int kObjects = 200;
  constexpr int kThreads = 4;
  std::vector<Tracked*> objects;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(new Tracked);
    ASSERT_EQ(service_->add(0, objects.back(), kCollectionMagic, Tracked::on_delete), 0u);
    // One reference per thread on top of the one from add.
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(service_->addref(objects.back()), 0u);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (Tracked* object : objects) {
        if (service_->validate(object, kCollectionMagic) != 0) ++failures;
        if (service_->release_handle(object) != 0) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0) << "every object kept its add reference";
  EXPECT_EQ(Tracked::deletes, 0);
  for (Tracked* object : objects) ASSERT_EQ(service_->release_handle(object), 0u);
  EXPECT_EQ(Tracked::deletes, kObjects);
}

TEST_F(HandleTest, UsersAreCountedHandlesOfTheirOwnKind) {
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);
  pmlib_user_handle_t other = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&other), 0u);
  EXPECT_NE(user, other);
  EXPECT_EQ(service_->validate_user(user), 0u);
  EXPECT_EQ(service_->validate_mdo(user), PMLIB_MANAGER_E_BAD_HANDLE);

  auto* users = service<pmlib_userinfo_service_t>(PMLIB_SERVICE_USERINFO);
  ASSERT_EQ(users->addref(user), 0u);
  ASSERT_EQ(pmlib_manager_user_release(user), 0u);
  EXPECT_EQ(service_->validate_user(user), 0u) << "the service's reference keeps it";
  ASSERT_EQ(users->release_user(user), 0u);
  EXPECT_EQ(service_->validate_user(user), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(users->addref(user), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(pmlib_manager_user_release(user), PMLIB_MANAGER_E_BAD_HANDLE);

  // A data object is no user.
  pmlib_mdo_handle_t mdo = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), 0u);
  EXPECT_EQ(users->release_user(reinterpret_cast<pmlib_user_handle_t>(mdo)),
            PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(service_->validate_mdo(mdo), 0u);
  ASSERT_EQ(pmlib_manager_mdo_release(mdo), 0u);
  ASSERT_EQ(pmlib_manager_user_release(other), 0u);
  EXPECT_EQ(pmlib_manager_user_create(nullptr), PMLIB_MANAGER_E_ARGUMENT);
}

}  // namespace
