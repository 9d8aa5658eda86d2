// The core library's string buffer: placement in a caller's block or on the heap, growth, detach,
// erase, and buffers left as they were when memory runs out.
#include <cstring>
#include <string>

#include "core/manager_core_fixture.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"

namespace {

// Each test works on the one buffer_ member, which TearDown deletes. A test that deletes the
// buffer itself must set buffer_ back to null or create another, otherwise the same handle is
// deleted twice.
class StrbufTest : public pmtest::ManagerCoreTest {
 protected:
  void TearDown() override {
    // The buffer goes first, while the base fixture that serves its memory is still up. Deleting a
    // null handle answers 0, so tests that have already nulled buffer_ pass here too.
    EXPECT_EQ(pmcore_strbuf_delete(buffer_), 0u);
    pmtest::ManagerCoreTest::TearDown();
  }
  // The reported size includes the terminating NUL, so "ab" arrives with size 3 and yields two
  // characters. Passing an explicit length keeps NUL bytes inside the text.
  std::string text() const {
    char* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pmcore_strbuf_get(buffer_, &data, &size), 0u);
    // An empty buffer may have no data pointer, and std::string must not be built from null. If
    // there is a pointer, it is read up to its NUL, so old text left behind would show up in the
    // comparison.
    if (size == 0) return data == nullptr ? std::string() : std::string(data);
    return std::string(data, size - 1);
  }
  uint32_t size() const {
    // The odd starting value exposes a call that answers 0 without writing its output.
    uint32_t size = 999;
    EXPECT_EQ(pmcore_strbuf_size(buffer_, &size), 0u);
    return size;
  }
  pmcore_strbuf_t buffer_ = nullptr;
};

TEST_F(StrbufTest, MissingBufferOrOutput) {
  char* data = nullptr;
  uint32_t value = 0;
  EXPECT_EQ(pmcore_strbuf_create(nullptr, nullptr, 0), PMCORE_STRING_ERR_ARGUMENT);
  // Delete is the one call here that accepts a missing handle, so cleanup code needs no null
  // check.
  EXPECT_EQ(pmcore_strbuf_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_strbuf_append(nullptr, "a", &data), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_append_n(nullptr, "a", 1, &data), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_append_bytes(nullptr, "a", 1, &data), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_size(nullptr, &value), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_get(nullptr, &data, &value), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_detach(nullptr, &data, &value), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_erase(nullptr, 0, 1, &value), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_clear(nullptr), PMCORE_STRING_ERR_ARGUMENT);
  // From here the handle is real, which leaves the null output as the reason for the refusal.
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 0), 0u);
  EXPECT_EQ(pmcore_strbuf_size(buffer_, nullptr), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_strbuf_detach(buffer_, nullptr, &value), PMCORE_STRING_ERR_ARGUMENT);
}

TEST_F(StrbufTest, AppendsAndErasesOnTheHeap) {
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 0), 0u);
  EXPECT_EQ(size(), 0u);
  char* data = nullptr;
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "ab", &data), 0u);
  EXPECT_STREQ(data, "ab");
  EXPECT_EQ(size(), 3u);
  uint32_t removed = 0;
  // The count of 3 covers "ab" and its NUL, but removed reports the 2 text bytes. Erasing
  // everything brings the size to 0, not to 1 for a lone NUL.
  ASSERT_EQ(pmcore_strbuf_erase(buffer_, 0, 3, &removed), 0u);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(size(), 0u);
  EXPECT_EQ(text(), "");
}

TEST_F(StrbufTest, AppendForms) {
  // Four bytes are just what the first append needs: 1 for "a", 2 for the accented letter and 1
  // for the NUL. The raw bytes added later need more than was asked for.
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 4), 0u);
  const std::string mixed = std::string("a") + "\xC3\xA9" + "\xE2\x82\xAC";
  ASSERT_EQ(pmcore_strbuf_append_n(buffer_, mixed.c_str(), 2, nullptr), 0u);
  EXPECT_EQ(text(), "a\xC3\xA9") << "n counts characters";
  // A zero count or a null text is accepted and adds nothing. The size check below would catch a
  // stray byte from any of these calls.
  ASSERT_EQ(pmcore_strbuf_append_n(buffer_, "xyz", 0, nullptr), 0u);
  ASSERT_EQ(pmcore_strbuf_append_n(buffer_, nullptr, 3, nullptr), 0u);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, nullptr, nullptr), 0u);
  ASSERT_EQ(pmcore_strbuf_append_bytes(buffer_, "x\0y", 3, nullptr), 0u);
  ASSERT_EQ(pmcore_strbuf_append_bytes(buffer_, "zz", 0, nullptr), 0u);
  // Three bytes of text, three raw bytes and the closing NUL make 7.
  EXPECT_EQ(size(), 7u) << "raw bytes count, NUL bytes included";
  char* data = nullptr;
  ASSERT_EQ(pmcore_strbuf_get(buffer_, &data, nullptr), 0u);
  // memcmp is needed because a string comparison would stop at the NUL between x and y.
  EXPECT_EQ(std::memcmp(data, "a\xC3\xA9x\0y\0", 7), 0) << "the text stays NUL-terminated";
  ASSERT_EQ(pmcore_strbuf_clear(buffer_), 0u);
  EXPECT_EQ(size(), 0u);
  EXPECT_EQ(text(), "");
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "again", nullptr), 0u);
  EXPECT_EQ(text(), "again");
}

TEST_F(StrbufTest, ManyAppendsKeepEveryByte) {
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 0), 0u);
  std::string expected;
  // The pieces grow from two to four bytes: 10 * 2 + 90 * 3 + 400 * 4 = 1890 bytes. With the NUL
  // that is 1891, so the capacity checked below may be at most 3782.
  for (int i = 0; i < 500; ++i) {
    std::string piece = std::to_string(i) + ",";
    ASSERT_EQ(pmcore_strbuf_append(buffer_, piece.c_str(), nullptr), 0u);
    expected += piece;
  }
  EXPECT_EQ(text(), expected);
  // Growth doubles the room needed, so the capacity stays within twice the text.
  EXPECT_LE(buffer_->capacity, 2 * (expected.size() + 1));
}

TEST_F(StrbufTest, CallersBlockHoldsRecordAndShortTexts) {
  alignas(8) unsigned char block[64];
  // The count of live allocations is taken before the buffer exists, so the later checks show what
  // the buffer itself took from the heap.
  int64_t live = memory().live();
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, block, sizeof block), 0u);
  // The handle must point into the block, which proves that the record was placed there too and
  // not just the text.
  EXPECT_GE(reinterpret_cast<unsigned char*>(buffer_), block);
  EXPECT_LT(reinterpret_cast<unsigned char*>(buffer_), block + sizeof block);
  char* data = nullptr;
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "short", &data), 0u);
  EXPECT_GT(reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(buffer_));
  EXPECT_LT(reinterpret_cast<unsigned char*>(data), block + sizeof block);
  EXPECT_EQ(memory().live(), live) << "a text that fits needs no memory";

  // Outgrowing the block moves the text to the heap; the block itself is never freed.
  std::string long_text(100, 'x');
  // The text now needs 5 + 100 + 1 = 106 bytes, more than the whole 64-byte block.
  ASSERT_EQ(pmcore_strbuf_append(buffer_, long_text.c_str(), &data), 0u);
  EXPECT_TRUE(reinterpret_cast<unsigned char*>(data) < block ||
              reinterpret_cast<unsigned char*>(data) >= block + sizeof block);
  EXPECT_EQ(text(), "short" + long_text);
  // One new allocation holds the text. The record stays in the block, so the handle remains valid
  // after the move.
  EXPECT_EQ(memory().live(), live + 1);
  EXPECT_EQ(pmcore_strbuf_delete(buffer_), 0u);
  // The block is a local of this test and is gone by the time TearDown runs, so the handle into it
  // must not survive.
  buffer_ = nullptr;
  EXPECT_EQ(memory().live(), live);
}

TEST_F(StrbufTest, BlockTooSmallForTheRecordIsNotUsed) {
  // One byte below the minimum is the largest block that must be turned down. Creation still
  // succeeds, with the record placed elsewhere.
  alignas(8) unsigned char block[PMCORE_STRBUF_MIN_BLOCK - 1];
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, block, sizeof block), 0u);
  EXPECT_TRUE(reinterpret_cast<unsigned char*>(buffer_) < block ||
              reinterpret_cast<unsigned char*>(buffer_) >= block + sizeof block);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "abc", nullptr), 0u);
  EXPECT_EQ(text(), "abc");
}

TEST_F(StrbufTest, EraseRanges) {
  // For a refused range, removed keeps the 77 it was preset to and left is the unchanged text.
  struct Case {
    uint32_t start;
    uint32_t count;
    pmlib_error_t code;
    uint32_t removed;
    const char* left;
  };
  // "hello" has size 6 with its NUL, and a range is accepted if its count is not zero and it ends
  // at 6 or before. So 3+3 passes and removes "lo", 5+1 covers just the NUL and removes nothing,
  // and 3+4 is refused. In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a check made on the
  // plain sum.
  const Case cases[] = {
      {1, 2, 0, 2, "hlo"},
      {3, 3, 0, 2, "hel"},  // reaches the NUL: stops at the end of the text
      {0, 6, 0, 5, ""},
      {5, 1, 0, 0, "hello"},
      {0, 0, PMCORE_STRING_ERR_ARGUMENT, 77, "hello"},
      {3, 4, PMCORE_STRING_ERR_ARGUMENT, 77, "hello"},
      {6, 1, PMCORE_STRING_ERR_ARGUMENT, 77, "hello"},
      {0xFFFFFFFFu, 2, PMCORE_STRING_ERR_ARGUMENT, 77, "hello"},  // no wrap-around
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
    ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 0), 0u);
    ASSERT_EQ(pmcore_strbuf_append(buffer_, "hello", nullptr), 0u);
    uint32_t removed = 77;
    EXPECT_EQ(pmcore_strbuf_erase(buffer_, c.start, c.count, &removed), c.code);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(text(), c.left);
    ASSERT_EQ(pmcore_strbuf_delete(buffer_), 0u);
    buffer_ = nullptr;
  }
}

TEST_F(StrbufTest, DetachHandsOverTheText) {
  struct Case {
    const char* name;
    bool in_block;
    const char* content;
    uint32_t size;
  };
  // The empty row expects a real pointer to an empty text together with size 0, not a null
  // pointer.
  const Case cases[] = {
      {"heap", false, "ab", 3},
      {"caller's block", true, "ab", 3},
      {"empty", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(8) unsigned char block[64];
    int64_t live = memory().live();
    ASSERT_EQ(
        pmcore_strbuf_create(&buffer_, c.in_block ? block : nullptr, c.in_block ? sizeof block : 0),
        0u);
    ASSERT_EQ(pmcore_strbuf_append(buffer_, c.content, nullptr), 0u);
    char* detached = nullptr;
    uint32_t detached_size = 999;
    // A text inside the caller's block has to be copied out, because the receiver releases the
    // result with mem_free.
    ASSERT_EQ(pmcore_strbuf_detach(buffer_, &detached, &detached_size), 0u);
    ASSERT_NE(detached, nullptr);
    EXPECT_STREQ(detached, c.content);
    EXPECT_EQ(detached_size, c.size);
    EXPECT_TRUE(reinterpret_cast<unsigned char*>(detached) < block ||
                reinterpret_cast<unsigned char*>(detached) >= block + sizeof block)
        << "the text must be a heap block of its own";
    // The buffer is empty and usable again.
    EXPECT_EQ(size(), 0u);
    // Starting from a non-null value shows that get itself writes null for a buffer that has
    // handed its text over.
    char* data = reinterpret_cast<char*>(1);
    ASSERT_EQ(pmcore_strbuf_get(buffer_, &data, nullptr), 0u);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(pmcore_strbuf_append(buffer_, "next", nullptr), 0u);
    EXPECT_EQ(text(), "next");
    // The detached text belongs to the caller and must be freed separately. Deleting the buffer
    // does not cover it, and the live count below would stay one too high.
    pmcore::mem_free(detached);
    ASSERT_EQ(pmcore_strbuf_delete(buffer_), 0u);
    buffer_ = nullptr;
    EXPECT_EQ(memory().live(), live);
  }
}

// Every operation that needs memory leaves the buffer as it was when none can be had.
TEST_F(StrbufTest, NoMemoryLeavesTheBufferAsItWas) {
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 0), 0u);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "kept", nullptr), 0u);
  uint32_t capacity = buffer_->capacity;
  // Ten bytes more than the whole capacity cannot fit whatever the initial capacity is, so the
  // append must ask for memory.
  std::string longer(capacity + 10, 'y');
  // The argument is the number of allocations that still succeed: 0 refuses the very next one, and
  // -1 lifts the limit.
  memory().fail_after(0);
  EXPECT_EQ(pmcore_strbuf_append(buffer_, longer.c_str(), nullptr), PMCORE_STRING_ERR_MEMORY);
  // As many bytes as the capacity would fill an empty buffer, but with "kept" and the NUL already
  // there they need growth.
  EXPECT_EQ(pmcore_strbuf_append_bytes(buffer_, longer.data(), capacity, nullptr),
            PMCORE_STRING_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(text(), "kept");
  ASSERT_EQ(pmcore_strbuf_delete(buffer_), 0u);

  // A caller's block cannot be handed over: detach copies, and a copy needs memory.
  alignas(8) unsigned char block[64];
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, block, sizeof block), 0u);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "in block", nullptr), 0u);
  char* detached = nullptr;
  memory().fail_after(0);
  EXPECT_EQ(pmcore_strbuf_detach(buffer_, &detached, nullptr), PMCORE_STRING_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(detached, nullptr);
  EXPECT_EQ(text(), "in block");
  ASSERT_EQ(pmcore_strbuf_delete(buffer_), 0u);
  buffer_ = nullptr;

  // The fixture's own address serves as a recognisable non-null value. It is compared and not used
  // as a buffer, and it must still be there after both failed creations.
  pmcore_strbuf_t untouched = reinterpret_cast<pmcore_strbuf_t>(this);
  memory().fail_after(0);
  EXPECT_EQ(pmcore_strbuf_create(&untouched, nullptr, 10), PMCORE_STRING_ERR_MEMORY);
  memory().fail_after(1);  // the record, but not its data area
  EXPECT_EQ(pmcore_strbuf_create(&untouched, nullptr, 10), PMCORE_STRING_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(untouched, reinterpret_cast<pmcore_strbuf_t>(this));
}

// A refused shrink still hands the text over.
TEST_F(StrbufTest, DetachWhenShrinkingIsRefused) {
  // Room for 100 bytes against the 4 that "abc" needs gives detach something to shrink.
  ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 100), 0u);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "abc", nullptr), 0u);
  char* detached = nullptr;
  uint32_t detached_size = 0;
  memory().fail_after(0);
  ASSERT_EQ(pmcore_strbuf_detach(buffer_, &detached, &detached_size), 0u);
  memory().fail_after(-1);
  EXPECT_STREQ(detached, "abc");
  EXPECT_EQ(detached_size, 4u);
  pmcore::mem_free(detached);
}

}  // namespace
