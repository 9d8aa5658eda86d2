// The core library's locks and package start-up: the spin lock, the recursive critical section,
// the reader/writer lock's ordering between readers and a waiting writer, the counted package
// pattern and the thread package's shared thread-local slot.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/manager_core_fixture.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_random_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_thread.h"

namespace {

// Waits, without any time limit, until the condition holds.
void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

// A one-shot signal between threads.
class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool set_ = false;
};

pmcore_rwlock_state_t probe(pmcore_rwlock_t lock) {
  pmcore_rwlock_state_t state{};
  EXPECT_EQ(pmcore_rwlock_probe(lock, &state), 0u);
  return state;
}

// ---- Spin lock ----

TEST(SpinLock, ArgumentAndStateErrors) {
  EXPECT_EQ(pmcore_spinlock_acquire(nullptr), PMCORE_SPINLOCK_ERR);
  EXPECT_EQ(pmcore_spinlock_release(nullptr), PMCORE_SPINLOCK_ERR);
  uint32_t word = 0;
  EXPECT_EQ(pmcore_spinlock_release(&word), PMCORE_SPINLOCK_ERR) << "released while free";
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(pmcore_spinlock_acquire(&word), 0u);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(pmcore_spinlock_release(&word), 0u);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(pmcore_spinlock_release(&word), PMCORE_SPINLOCK_ERR) << "released twice";
}

// Unsynchronised increments under the lock lose nothing only if the lock excludes.
TEST(SpinLock, ExcludesOtherThreads) {
  uint32_t word = 0;
  uint64_t counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(pmcore_spinlock_acquire(&word), 0u);
        uint64_t seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        ASSERT_EQ(pmcore_spinlock_release(&word), 0u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<uint64_t>(kThreads * kRounds));
  EXPECT_EQ(word, 0u);
}

// ---- Critical section ----

class CritsecTest : public pmtest::ManagerCoreTest {};

TEST_F(CritsecTest, MissingArguments) {
  EXPECT_EQ(pmcore_critsec_create(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_critsec_enter(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_critsec_leave(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_critsec_delete(nullptr), 0u);
}

TEST_F(CritsecTest, HolderMayEnterAgainAndOthersWait) {
  pmcore_critsec_t critsec = nullptr;
  ASSERT_EQ(pmcore_critsec_create(&critsec), 0u);
  ASSERT_EQ(pmcore_critsec_enter(critsec), 0u);
  ASSERT_EQ(pmcore_critsec_enter(critsec), 0u);  // would deadlock if not recursive
  std::atomic<bool> other_entered{false};
  std::thread other([&] {
    pmcore_critsec_enter(critsec);
    other_entered = true;
    pmcore_critsec_leave(critsec);
  });
  ASSERT_EQ(pmcore_critsec_leave(critsec), 0u);
  // Still held once: the other thread cannot be inside.
  EXPECT_FALSE(other_entered.load());
  ASSERT_EQ(pmcore_critsec_leave(critsec), 0u);
  other.join();
  EXPECT_TRUE(other_entered.load());
  EXPECT_EQ(pmcore_critsec_delete(critsec), 0u);
}

TEST_F(CritsecTest, CreationWithoutMemoryHandsOutNothing) {
  pmcore_critsec_t critsec = reinterpret_cast<pmcore_critsec_t>(this);
  pmcore_rwlock_t lock = reinterpret_cast<pmcore_rwlock_t>(this);
  int64_t live = memory().live();
  memory().fail_after(0);
  EXPECT_EQ(pmcore_critsec_create(&critsec), PMCORE_THREAD_ERR_MEMORY);
  EXPECT_EQ(pmcore_rwlock_create(&lock), PMCORE_THREAD_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(critsec, reinterpret_cast<pmcore_critsec_t>(this));
  EXPECT_EQ(lock, reinterpret_cast<pmcore_rwlock_t>(this));
  EXPECT_EQ(memory().live(), live);
}

// ---- Reader/writer lock ----

class RwLockTest : public pmtest::ManagerCoreTest {
 protected:
  void SetUp() override {
    pmtest::ManagerCoreTest::SetUp();
    ASSERT_EQ(pmcore_rwlock_create(&lock_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(pmcore_rwlock_delete(lock_), 0u);
    pmtest::ManagerCoreTest::TearDown();
  }
  pmcore_rwlock_t lock_ = nullptr;
};

TEST_F(RwLockTest, MissingHandleAndUnlockOfAFreeLock) {
  EXPECT_EQ(pmcore_rwlock_create(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_rwlock_read_lock(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_rwlock_write_lock(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_rwlock_unlock(nullptr), PMCORE_THREAD_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_rwlock_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), PMCORE_THREAD_ERR_ARGUMENT);
}

// Holds are counted: each unlock gives back one, whichever kind, and one more is refused.
TEST_F(RwLockTest, UnlockGivesBackOneHoldAtATime) {
  ASSERT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
  ASSERT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
  EXPECT_EQ(probe(lock_).readers, 2);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
  EXPECT_EQ(probe(lock_).readers, 1);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), PMCORE_THREAD_ERR_ARGUMENT);

  ASSERT_EQ(pmcore_rwlock_write_lock(lock_), 0u);
  EXPECT_EQ(probe(lock_).writing, 1u);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
  EXPECT_EQ(probe(lock_).writing, 0u);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), PMCORE_THREAD_ERR_ARGUMENT);
  // A lock that went through both kinds of hold is free for either again.
  ASSERT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
  EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
}

enum class Hold { kRead, kWrite };

struct SecondHolderCase {
  const char* name;
  Hold first;
  Hold second;
  bool second_waits;
};

// While one thread holds the lock, a second asks for it: readers share, a writer excludes both
// kinds, and a reader present keeps a writer out.
TEST_F(RwLockTest, SecondHolderSharesOrWaits) {
  const SecondHolderCase cases[] = {
      {"read then read", Hold::kRead, Hold::kRead, false},
      {"read then write", Hold::kRead, Hold::kWrite, true},
      {"write then read", Hold::kWrite, Hold::kRead, true},
      {"write then write", Hold::kWrite, Hold::kWrite, true},
  };
  auto take = [this](Hold hold) {
    return hold == Hold::kRead ? pmcore_rwlock_read_lock(lock_) : pmcore_rwlock_write_lock(lock_);
  };
  for (const SecondHolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Signal first_held;
    Signal release_first;
    std::thread first([&] {
      EXPECT_EQ(take(c.first), 0u);
      first_held.set();
      release_first.wait();
      EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
    });
    first_held.wait();
    std::atomic<bool> second_acquired{false};
    std::thread second([&] {
      EXPECT_EQ(take(c.second), 0u);
      second_acquired = true;
      EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
    });
    if (c.second_waits) {
      // Once the second thread is inside the call, it must not get the lock before the first
      // lets go.
      // (A lock that lets it in anyway ends the wait too, and fails the check.)
      wait_until([&] { return probe(lock_).waiting == 1 || second_acquired.load(); });
      EXPECT_FALSE(second_acquired.load());
      release_first.set();
      second.join();
      first.join();
    } else {
      second.join();  // returns while the first still holds its read hold
      EXPECT_EQ(probe(lock_).readers, 1);
      release_first.set();
      first.join();
    }
    EXPECT_TRUE(second_acquired.load());
    pmcore_rwlock_state_t state = probe(lock_);
    EXPECT_EQ(state.readers, 0);
    EXPECT_EQ(state.writing, 0u);
  }
}

// Two readers hold the lock; a writer asks and waits; a third reader that asks after the writer
// waits behind the writer, not beside the readers already in. Events are numbered in the order
// they happen.
TEST_F(RwLockTest, WaitingWriterHoldsBackNewReaders) {
  std::atomic<int> clock{0};
  std::atomic<int> reader_unlocked[2] = {{0}, {0}};
  std::atomic<int> writer_acquired{0};
  std::atomic<int> writer_unlocked{0};
  std::atomic<int> late_reader_acquired{0};

  Signal readers_release;
  std::atomic<int> readers_in{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      EXPECT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
      ++readers_in;
      readers_release.wait();
      reader_unlocked[r] = ++clock;
      EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
    });
  }
  // Both readers are in at once: read holds are shared.
  wait_until([&] { return readers_in.load() == 2; });
  EXPECT_EQ(probe(lock_).readers, 2);

  Signal writer_release;
  std::thread writer([&] {
    EXPECT_EQ(pmcore_rwlock_write_lock(lock_), 0u);
    writer_acquired = ++clock;
    writer_release.wait();
    writer_unlocked = ++clock;
    EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
  });
  // The writer has passed the gate and now waits for the readers to drain.
  wait_until([&] {
    pmcore_rwlock_state_t state = probe(lock_);
    return (state.waiting == 1 && state.gate_held == 1) || writer_acquired.load() != 0;
  });

  std::thread late_reader([&] {
    EXPECT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
    late_reader_acquired = ++clock;
    EXPECT_EQ(pmcore_rwlock_unlock(lock_), 0u);
  });
  wait_until([&] { return probe(lock_).waiting == 2 || late_reader_acquired.load() != 0; });
  EXPECT_EQ(writer_acquired.load(), 0) << "the writer got in beside two readers";
  EXPECT_EQ(late_reader_acquired.load(), 0) << "a new reader passed a waiting writer";

  readers_release.set();
  for (auto& reader : readers) reader.join();
  wait_until([&] { return writer_acquired.load() != 0; });
  EXPECT_EQ(late_reader_acquired.load(), 0) << "a reader got in beside the writer";
  writer_release.set();
  writer.join();
  late_reader.join();

  EXPECT_GT(writer_acquired.load(), reader_unlocked[0].load());
  EXPECT_GT(writer_acquired.load(), reader_unlocked[1].load());
  EXPECT_GT(late_reader_acquired.load(), writer_unlocked.load());
}

// Writers change two values together; readers must never see them apart.
TEST_F(RwLockTest, ReadersNeverSeeAHalfDoneWrite) {
  uint64_t first = 0;
  uint64_t second = 0;
  std::atomic<bool> torn{false};
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(pmcore_rwlock_write_lock(lock_), 0u);
        ++first;
        std::this_thread::yield();
        ++second;
        ASSERT_EQ(pmcore_rwlock_unlock(lock_), 0u);
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
        if (first != second) torn = true;
        ASSERT_EQ(pmcore_rwlock_unlock(lock_), 0u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(first, 2u * kRounds);
  EXPECT_EQ(second, 2u * kRounds);
}

// ---- The package pattern ----

struct PackageProbe {
  static inline int startups = 0;
  static inline int teardowns = 0;
  static inline pmlib_error_t startup_answer = 0;
  static inline pmlib_error_t teardown_answer = 0;
  static pmlib_error_t startup() {
    ++startups;
    return startup_answer;
  }
  static pmlib_error_t teardown() {
    ++teardowns;
    return teardown_answer;
  }
  static void reset() {
    startups = teardowns = 0;
    startup_answer = teardown_answer = 0;
  }
};

TEST(PackagePattern, OnlyTheOuterCallsStartAndStop) {
  PackageProbe::reset();
  pmcore_package_t package{};
  EXPECT_EQ(pmcore_package_initialize(&package, PackageProbe::startup), 0u);
  EXPECT_EQ(pmcore_package_initialize(&package, PackageProbe::startup), 0u);
  EXPECT_EQ(pmcore_package_count(&package), 2u);
  EXPECT_EQ(PackageProbe::startups, 1);
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), 0u);
  EXPECT_EQ(PackageProbe::teardowns, 0);
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), 0u);
  EXPECT_EQ(PackageProbe::teardowns, 1);
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), PMCORE_PACKAGE_NOT_STARTED);
  EXPECT_EQ(PackageProbe::teardowns, 1);
  EXPECT_EQ(package.lock, 0u) << "the spin lock was left held";
}

TEST(PackagePattern, FailedStartUpLeavesThePackageOff) {
  PackageProbe::reset();
  pmcore_package_t package{};
  PackageProbe::startup_answer = 0x90020282u;
  EXPECT_EQ(pmcore_package_initialize(&package, PackageProbe::startup),
            PMCORE_PACKAGE_STARTUP_FAILED);
  EXPECT_EQ(pmcore_package_count(&package), 0u);
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), PMCORE_PACKAGE_NOT_STARTED);
  // The next initialise tries the start-up again.
  PackageProbe::startup_answer = 0;
  EXPECT_EQ(pmcore_package_initialize(&package, PackageProbe::startup), 0u);
  EXPECT_EQ(PackageProbe::startups, 2);
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), 0u);
  EXPECT_EQ(package.lock, 0u);
}

TEST(PackagePattern, FailedTearDownKeepsThePackageOn) {
  PackageProbe::reset();
  pmcore_package_t package{};
  ASSERT_EQ(pmcore_package_initialize(&package, PackageProbe::startup), 0u);
  PackageProbe::teardown_answer = 0x90310007u;
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), 0x90310007u);
  EXPECT_EQ(pmcore_package_count(&package), 1u);
  PackageProbe::teardown_answer = 0;
  EXPECT_EQ(pmcore_package_shutdown(&package, PackageProbe::teardown), 0u);
  EXPECT_EQ(pmcore_package_count(&package), 0u);
  EXPECT_EQ(PackageProbe::teardowns, 2);
  EXPECT_EQ(package.lock, 0u);
}

// ---- The thread package and the shared slot ----

class ThreadPackageTest : public pmtest::ManagerCoreTest {
 protected:
  void SetUp() override {
    pmtest::ManagerCoreTest::SetUp();
    ASSERT_EQ(pmlib_manager_tls_index, 0u) << "a slot was left behind by an earlier test";
  }
  static pthread_key_t key(uint32_t index) { return static_cast<pthread_key_t>(index - 1); }
};

TEST_F(ThreadPackageTest, AllocatesTheSlotWhenNoneExistsAndFreesIt) {
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  uint32_t index = pmlib_manager_tls_index;
  ASSERT_NE(index, 0u);
  // The slot is a working thread-local slot.
  int marker = 0;
  ASSERT_EQ(pthread_setspecific(key(index), &marker), 0);
  EXPECT_EQ(pthread_getspecific(key(index)), &marker);
  ASSERT_EQ(pthread_setspecific(key(index), nullptr), 0);
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, index) << "a second initialise made another slot";
  EXPECT_EQ(pmcore_thread_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, index);
  EXPECT_EQ(pmcore_thread_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, 0u);
  EXPECT_EQ(pmcore_thread_shutdown(), PMCORE_PACKAGE_NOT_STARTED);
}

TEST_F(ThreadPackageTest, LeavesASlotItDidNotAllocate) {
  pthread_key_t own;
  ASSERT_EQ(pthread_key_create(&own, nullptr), 0);
  pmlib_manager_tls_index = static_cast<uint32_t>(own) + 1;
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, static_cast<uint32_t>(own) + 1);
  ASSERT_EQ(pmcore_thread_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, static_cast<uint32_t>(own) + 1);
  // Still allocated: setting a value works.
  int marker = 0;
  EXPECT_EQ(pthread_setspecific(own, &marker), 0);
  EXPECT_EQ(pthread_setspecific(own, nullptr), 0);
  pmlib_manager_tls_index = 0;
  EXPECT_EQ(pthread_key_delete(own), 0);
}

// What the destructors of a thread block saw, in call order.
std::vector<uintptr_t>* g_destroyed = nullptr;
void record_destroyed(uintptr_t value) { g_destroyed->push_back(value); }

TEST_F(ThreadPackageTest, TearDownDisposesOfTheCallingThreadsBlock) {
  int64_t live_before = memory().live();
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  uint32_t index = pmlib_manager_tls_index;
  ASSERT_NE(index, 0u);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  auto* block =
      static_cast<pmlib_thread_block_t*>(pmcore::mem_alloc_zeroed(1, sizeof(pmlib_thread_block_t)));
  ASSERT_NE(block, nullptr);
  block->words[1] = static_cast<uintptr_t>(pipe_ends[0]) + 1;
  block->words[3] = reinterpret_cast<uintptr_t>(pmcore::mem_alloc(32));
  auto* list = static_cast<pmlib_thread_destructor_list_t*>(
      pmcore::mem_alloc_zeroed(1, sizeof(pmlib_thread_destructor_list_t)));
  list->count = 4;
  list->entries = static_cast<pmlib_thread_destructor_t*>(
      pmcore::mem_alloc_zeroed(4, sizeof(pmlib_thread_destructor_t)));
  // Entries without a value or without a destructor are passed over.
  list->entries[0] = {0, 11, record_destroyed};
  list->entries[1] = {0, 0, record_destroyed};
  list->entries[2] = {0, 33, nullptr};
  list->entries[3] = {0, 44, record_destroyed};
  block->words[7] = reinterpret_cast<uintptr_t>(list);
  ASSERT_EQ(pthread_setspecific(key(index), block), 0);

  std::vector<uintptr_t> destroyed;
  g_destroyed = &destroyed;
  EXPECT_EQ(pmcore_thread_shutdown(), 0u);
  g_destroyed = nullptr;

  EXPECT_EQ(destroyed, (std::vector<uintptr_t>{11, 44}));
  EXPECT_EQ(fcntl(pipe_ends[0], F_GETFD), -1) << "the handle of word 1 was not closed";
  EXPECT_NE(fcntl(pipe_ends[1], F_GETFD), -1);
  close(pipe_ends[1]);
  EXPECT_EQ(memory().live(), live_before) << "blocks of the thread block were not freed";
  EXPECT_EQ(pmlib_manager_tls_index, 0u);
}

// Another thread's block is that thread's business; the tear-down touches only its caller's.
TEST_F(ThreadPackageTest, TearDownWithoutABlockOnlyFreesTheSlot) {
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  EXPECT_EQ(pmcore_thread_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, 0u);
}

// The random package brings up the thread and string packages and takes them down again.
TEST_F(ThreadPackageTest, RandomPackageStartsAndStopsWhatItNeeds) {
  ASSERT_EQ(pmcore_random_initialize(), 0u);
  EXPECT_NE(pmlib_manager_tls_index, 0u);
  ASSERT_EQ(pmcore_thread_initialize(), 0u);
  EXPECT_EQ(pmcore_random_shutdown(), 0u);
  // The thread package is still held by the direct initialise above.
  EXPECT_NE(pmlib_manager_tls_index, 0u);
  EXPECT_EQ(pmcore_thread_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_tls_index, 0u);
  EXPECT_EQ(pmcore_string_shutdown(), PMCORE_PACKAGE_NOT_STARTED);
  EXPECT_EQ(pmcore_random_shutdown(), PMCORE_PACKAGE_NOT_STARTED);
}

// Without a core to acquire, every package's start-up fails and leaves nothing behind.
TEST(PackageStartUp, FailsWithoutTheManagersCore) {
  struct Case {
    const char* name;
    pmlib_error_t (*initialize)();
    pmlib_error_t (*shutdown)();
  };
  const Case cases[] = {
      {"thread", pmcore_thread_initialize, pmcore_thread_shutdown},
      {"string", pmcore_string_initialize, pmcore_string_shutdown},
      {"random", pmcore_random_initialize, pmcore_random_shutdown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.initialize(), PMCORE_PACKAGE_STARTUP_FAILED);
    EXPECT_EQ(c.shutdown(), PMCORE_PACKAGE_NOT_STARTED);
    EXPECT_EQ(pmlib_manager_tls_index, 0u);
  }
}

}  // namespace
