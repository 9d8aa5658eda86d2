// Host-side helpers shared by the tests.
#include "support/host_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pmlib/services.h"

namespace pmtest {

// Gives tests a counting allocator, a log recorder and checks on the library's error info. The
// allocator's table holds static functions plus the object's own address, through which each call
// finds its counters and budget, so the object must stay in place while the table is in use.
// LogCapture sets log levels and a callback for its lifetime, and receive gathers the lines under
// a mutex. The error info helpers plant a sentinel, test whether it is still there, or compare the
// current record with expected values.
CountingAllocator::CountingAllocator() : table_{&alloc, &realloc, &free, this} {}

// A negative budget means no limit. With a budget of 2, two calls pass and the third is refused
// and recorded in refused_.
bool CountingAllocator::take_budget() {
  int64_t budget = budget_.load();
  while (true) {
    if (budget < 0) return true;
    if (budget == 0) {
      refused_.store(true);
      return false;
    }
    // A failed exchange reloads budget with the current value, so the checks run again and two
    // threads cannot both take the last unit.
    if (budget_.compare_exchange_weak(budget, budget - 1)) return true;
  }
}

void* CountingAllocator::alloc(void* ctx, size_t size) {
  auto* self = static_cast<CountingAllocator*>(ctx);
  if (!self->take_budget()) return nullptr;
  // malloc(0) may return NULL, which would read as a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    self->live_.fetch_add(1);
    self->allocations_.fetch_add(1);
  }
  return block;
}

void* CountingAllocator::realloc(void* ctx, void* block, size_t size) {
  auto* self = static_cast<CountingAllocator*>(ctx);
  // A refusal leaves the old block valid and still counted as live.
  if (!self->take_budget()) return nullptr;
  // Never size 0: the C runtime would free the block and answer NULL, which reads as a failure.
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved != nullptr) {
    // Only a NULL block makes this a new allocation; a resize leaves the live count alone.
    if (block == nullptr) self->live_.fetch_add(1);
    self->allocations_.fetch_add(1);
  }
  return moved;
}

void CountingAllocator::free(void* ctx, void* block) {
  if (block == nullptr) return;
  static_cast<CountingAllocator*>(ctx)->live_.fetch_sub(1);
  std::free(block);
}

LogCapture::LogCapture(uint32_t module_levels, uint32_t manager_levels)
    : saved_module_levels_(pmlib_manager_log_levels[0x89]),
      saved_manager_levels_(pmlib_manager_log_levels[PMLIB_MANAGER_PACKAGE]) {
  pmlib_manager_logging_set_levels(0x89, module_levels);
  pmlib_manager_logging_set_levels(PMLIB_MANAGER_PACKAGE, manager_levels);
  pmlib_manager_logging_set_callback(&receive, this);
}

LogCapture::~LogCapture() {
  // Detached before the levels are restored, so no later line is sent to this object. The callback
  // ends up unset, whatever was installed before.
  pmlib_manager_logging_set_callback(nullptr, nullptr);
  pmlib_manager_logging_set_levels(0x89, saved_module_levels_);
  pmlib_manager_logging_set_levels(PMLIB_MANAGER_PACKAGE, saved_manager_levels_);
}

void LogCapture::receive(void* user_data, uint32_t line, const char* source, uint32_t level,
                         pmlib_error_t code, const char* message) {
  auto* self = static_cast<LogCapture*>(user_data);
  // The flags keep a NULL text distinguishable from an empty one.
  LogLine entry{line, source != nullptr,  source != nullptr ? source : "",  level,
                code, message != nullptr, message != nullptr ? message : ""};
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.push_back(std::move(entry));
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::vector<LogLine> LogCapture::at_level(uint32_t level) const {
  std::vector<LogLine> out;
  // lines() returns a copy and has released the mutex by then, so new lines can arrive during the
  // loop.
  for (const LogLine& l : lines()) {
    if (l.level == level) out.push_back(l);
  }
  return out;
}

std::vector<LogLine> LogCapture::with_message(uint32_t level, const std::string& message) const {
  std::vector<LogLine> out;
  for (const LogLine& l : lines()) {
    if (l.level == level && l.has_message && l.message == message) out.push_back(l);
  }
  return out;
}

namespace {
constexpr pmlib_error_t kSentinelCode = 0x12345678u;
constexpr char kSentinelApi[] = "sentinel";
}  // namespace

void set_error_info_sentinel() {
  pmlib_manager_error_info_set(kSentinelCode, kSentinelCode, kSentinelApi, nullptr);
}

bool error_info_is_sentinel() {
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  return info->error_code == kSentinelCode && info->source_error_code == kSentinelCode &&
         info->error_api != nullptr && std::strcmp(info->error_api, kSentinelApi) == 0;
}

namespace {
void expect_text(const char* what, const char* actual, const char* expected) {
  SCOPED_TRACE(what);
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr);
  } else {
    // ASSERT leaves only this function, so expect_error_info still checks the remaining text.
    ASSERT_NE(actual, nullptr);
    EXPECT_STREQ(actual, expected);
  }
}
}  // namespace

void expect_error_info(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                       const char* message) {
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  EXPECT_EQ(info->error_code, code);
  EXPECT_EQ(info->source_error_code, raw_code);
  expect_text("call name", info->error_api, api);
  expect_text("message", info->error_description, message);
}

}  // namespace pmtest
