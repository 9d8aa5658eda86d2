// Host-side helpers shared by the tests: a host allocator that counts live blocks and can be told
// to fail, and a capture of the log lines the manager hands to the host.
#ifndef PMLIB_TESTS_SUPPORT_HOST_SUPPORT_H_
#define PMLIB_TESTS_SUPPORT_HOST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pmlib/manager.h"

namespace pmtest {

// A host allocator over malloc that counts the blocks it has handed out and not yet been given
// back, and fails every allocation once a budget of successful ones is spent. Pass allocator() in
// the manager's config; keep the object alive until the manager's last shutdown.
class CountingAllocator {
 public:
  CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  const pmlib_allocator_t* allocator() const { return &table_; }
  // Blocks handed out and not yet freed.
  int64_t live() const { return live_.load(); }
  // Allocations that succeeded so far (reallocations included).
  int64_t allocations() const { return allocations_.load(); }
  // After `budget` more successful allocations every further one fails; negative: never fail.
  void fail_after(int64_t budget) {
    refused_.store(false);
    budget_.store(budget);
  }
  // True once an allocation was refused since the last fail_after().
  bool refused() const { return refused_.load(); }

 private:
  static void* alloc(void* ctx, size_t size);
  static void* realloc(void* ctx, void* block, size_t size);
  static void free(void* ctx, void* block);
  bool take_budget();

  pmlib_allocator_t table_;
  std::atomic<int64_t> live_{0};
  std::atomic<int64_t> allocations_{0};
  std::atomic<int64_t> budget_{-1};
  std::atomic<bool> refused_{false};
};

// One message as the host's log callback received it.
struct LogLine {
  uint32_t line;
  bool has_source;
  std::string source;
  uint32_t level;
  pmlib_error_t code;
  bool has_message;
  std::string message;
};

// While alive, receives every log message through the manager's host callback and sets the level
// masks asked for; the destructor clears the callback and restores the masks it changed.
class LogCapture {
 public:
  // Masks for the module's package (0x89) and the manager's (0x31).
  explicit LogCapture(uint32_t module_levels = 0xf, uint32_t manager_levels = 0x3);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  void clear();
  // The lines of one level (PMLIB_LOG_LEVEL_*).
  std::vector<LogLine> at_level(uint32_t level) const;
  // Lines of a level whose message is exactly `message`.
  std::vector<LogLine> with_message(uint32_t level, const std::string& message) const;

 private:
  static void receive(void* user_data, uint32_t line, const char* source, uint32_t level,
                      pmlib_error_t code, const char* message);

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;  // guarded by mutex_
  uint32_t saved_module_levels_;
  uint32_t saved_manager_levels_;
};

// Sets the calling thread's error information to a recognisable value, so that a test can tell
// whether a call set it.
void set_error_info_sentinel();
// True while the error information is still the sentinel.
bool error_info_is_sentinel();
// Expects the calling thread's error information field by field (nullptr: the text is absent).
void expect_error_info(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                       const char* message);

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_HOST_SUPPORT_H_
