// The exported memory functions: the host allocator of the configuration, the C runtime otherwise,
// and blocks that outlive a switch between the two.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "manager_fixture.h"

namespace {

// A host allocator that counts what passes through it and can be told to fail.
struct CountingAllocator {
  size_t allocs = 0;
  size_t reallocs = 0;
  size_t frees = 0;
  // Makes alloc and realloc answer null before they count anything, so the counters hold only
  // requests that were passed on. free ignores it.
  bool fail = false;
  pmlib_allocator_t table{};

  CountingAllocator() {
    // The table takes plain function pointers, so the lambdas capture nothing and find their
    // counters through ctx.
    table.alloc = [](void* ctx, size_t size) -> void* {
      auto* self = static_cast<CountingAllocator*>(ctx);
      if (self->fail) return nullptr;
      ++self->allocs;
      return std::malloc(size);
    };
    table.realloc = [](void* ctx, void* block, size_t size) -> void* {
      auto* self = static_cast<CountingAllocator*>(ctx);
      if (self->fail) return nullptr;
      ++self->reallocs;
      return std::realloc(block, size);
    };
    table.free = [](void* ctx, void* block) {
      ++static_cast<CountingAllocator*>(ctx)->frees;
      std::free(block);
    };
    // The table points back at this object, so it must stay where it is: a copy would carry a
    // table that still counts into the original.
    table.ctx = this;
  }
};

class HostAllocatorTest : public pmtest::ManagerTest {
 protected:
  const pmlib_manager_config_t* config() override {
    // The allocator and the configuration are both members, so the pointers handed out here stay
    // valid for the life of the fixture.
    config_.allocator = &host_.table;
    return &config_;
  }
  CountingAllocator host_;
  pmlib_manager_config_t config_{};
};

TEST_F(HostAllocatorTest, EveryFunctionGoesToTheHostAllocator) {
  void* block = pmlib_manager_memory_alloc(24);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(host_.allocs, 1u);
  std::memset(block, 0x5a, 24);
  block = pmlib_manager_memory_realloc(block, 4096);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(host_.reallocs, 1u);
  // Byte 23 is the last of the 24 filled before the block grew.
  EXPECT_EQ(static_cast<unsigned char*>(block)[23], 0x5a) << "contents kept";
  void* zeroed = pmlib_manager_memory_alloc_zeroed(16, 8);
  ASSERT_NE(zeroed, nullptr);
  // The zeroed block of 16 x 8 = 128 bytes arrives at the host as an ordinary alloc. malloc does
  // not clear memory, so the zeros must come from the manager.
  EXPECT_EQ(host_.allocs, 2u);
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(static_cast<unsigned char*>(zeroed)[i], 0u) << i;
  pmlib_manager_memory_free(block);
  pmlib_manager_memory_free(zeroed);
  pmlib_manager_memory_free(nullptr);
  // The host's free counts each call, even one with null, so 2 shows that the null pointer was not
  // passed on.
  EXPECT_EQ(host_.frees, 2u);
}

TEST_F(HostAllocatorTest, AFailingHostAllocatorAnswersNull) {
  host_.fail = true;
  EXPECT_EQ(pmlib_manager_memory_alloc(8), nullptr);
  EXPECT_EQ(pmlib_manager_memory_alloc_zeroed(2, 8), nullptr);
  // With a null block, realloc acts as an allocation and fails in the same way.
  EXPECT_EQ(pmlib_manager_memory_realloc(nullptr, 8), nullptr);
  host_.fail = false;
  void* block = pmlib_manager_memory_alloc(8);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefg", 8);
  host_.fail = true;
  EXPECT_EQ(pmlib_manager_memory_realloc(block, 1 << 20), nullptr);
  EXPECT_STREQ(static_cast<char*>(block), "abcdefg") << "a failed realloc keeps the block";
  host_.fail = false;
  pmlib_manager_memory_free(block);
}

TEST_F(HostAllocatorTest, ServiceOutputComesFromTheHostAllocator) {
  auto* serialization = service<pmlib_serialization_service_t>(PMLIB_SERVICE_SERIALIZATION);
  // Compared as a difference, because setting up the session may already have used the allocator.
  size_t before = host_.allocs;
  char* text = nullptr;
  ASSERT_EQ(serialization->encode("abc", 3, &text, nullptr), 0u);
  EXPECT_EQ(host_.allocs, before + 1);
  size_t frees = host_.frees;
  EXPECT_EQ(serialization->release_text(text), 0u);
  EXPECT_EQ(host_.frees, frees + 1);
}

TEST(Memory, BlocksGoBackToTheAllocatorThatMadeThem) {
  CountingAllocator host;
  pmlib_manager_config_t config{};
  config.allocator = &host.table;

  void* runtime_block = pmlib_manager_memory_alloc(32);  // before any session: the C runtime
  ASSERT_NE(runtime_block, nullptr);
  // 20 bytes cover the 19 characters and the terminator, so the text can be compared as a string
  // after the block has moved.
  std::memcpy(runtime_block, "made by the runtime", 20);
  void* runtime_kept = pmlib_manager_memory_alloc(8);
  ASSERT_NE(runtime_kept, nullptr);

  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(&config, &manager), 0u);
  void* host_block = pmlib_manager_memory_alloc(16);
  ASSERT_NE(host_block, nullptr);
  pmlib_manager_memory_free(runtime_kept);
  EXPECT_EQ(host.frees, 0u) << "a runtime block is not the host's to free";

  // Growing a runtime block during the session moves it to the host allocator.
  void* moved = pmlib_manager_memory_realloc(runtime_block, 64);
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(static_cast<char*>(moved), "made by the runtime");
  // The old block came from the C runtime and went back there; only the new one is the host's,
  // which is why it counts among the two frees after the shutdown.
  EXPECT_EQ(host.frees, 0u);
  ASSERT_EQ(pmlib_manager_shutdown(manager), 0u);

  size_t allocs = host.allocs;
  pmlib_manager_memory_free(host_block);
  pmlib_manager_memory_free(moved);
  EXPECT_EQ(host.frees, 2u) << "host blocks freed after the session still reach the host";
  void* after = pmlib_manager_memory_alloc(8);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(host.allocs, allocs) << "after the session the C runtime is used again";
  pmlib_manager_memory_free(after);
}

TEST(Memory, ZeroedAllocationRefusesOverflowingSizes) {
  struct Case {
    size_t count;
    size_t size;
  };
  // Two factors of half the width of size_t overflow the product on 32 and 64 bits alike.
  constexpr unsigned kHalf = sizeof(size_t) * 4;
  // Wrapped products can look harmless. With 64 bits, 2^63 x 2 becomes 0, and (2^32 + 1) x 2^32
  // becomes 2^32, a size that could well be granted, so the check has to come before the product
  // is used.
  const Case cases[] = {
      {SIZE_MAX, 2},         {2, SIZE_MAX},
      {SIZE_MAX / 2 + 1, 2}, {(size_t{1} << kHalf) + 1, size_t{1} << kHalf},
      {1, SIZE_MAX},  // fits the product but not the block's bookkeeping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " x " << c.size);
    EXPECT_EQ(pmlib_manager_memory_alloc_zeroed(c.count, c.size), nullptr);
  }
  EXPECT_EQ(pmlib_manager_memory_alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(pmlib_manager_memory_realloc(nullptr, SIZE_MAX - 1), nullptr);
  void* empty = pmlib_manager_memory_alloc_zeroed(0, 16);
  EXPECT_NE(empty, nullptr) << "an empty block is still a block";
  pmlib_manager_memory_free(empty);
}

TEST(Memory, BlocksAreAlignedForAnyType) {
  for (size_t size : {1u, 3u, 8u, 17u, 100u}) {
    void* block = pmlib_manager_memory_alloc(size);
    ASSERT_NE(block, nullptr);
    // Odd sizes such as 1 and 17 must not shift the start of the block, whatever is kept beside
    // it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
    pmlib_manager_memory_free(block);
  }
}

TEST(Memory, MoveHandlesOverlap) {
  char text[] = "0123456789";
  // Source and target share three bytes. Copying upwards byte by byte would read what it had just
  // written and give "0101010789".
  pmlib_manager_memory_move(text + 2, text, 5);
  EXPECT_STREQ(text, "0101234789");
  // Now the target lies below the source, so copying downwards from the end would spoil it. The
  // five bytes "12347" move to the front and the rest stays.
  pmlib_manager_memory_move(text, text + 3, 5);
  EXPECT_STREQ(text, "1234734789");
}

}  // namespace
