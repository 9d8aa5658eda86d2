// A progress bar on standard error for long steps (reading files, adding tracks): items done of
// the total, items per second and the time left.
#ifndef PMLIB_CLI_PROGRESS_BAR_H_
#define PMLIB_CLI_PROGRESS_BAR_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace pmcli {

// The line the bar draws: "<label> [####......]  42% 420/1000  85 files/s  7s left". The rate
// and the time left are shown once a tenth of a second has passed; `unit` names the items.
std::string progress_line(const std::string& label, const char* unit, size_t done, size_t total,
                          double elapsed_seconds);

// Draws progress_line() on standard error when it is a terminal, at most ten times a second and
// at the end; clears it when destroyed. update() is called from one thread at a time.
class ProgressBar {
 public:
  ProgressBar(std::string label, const char* unit, size_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(size_t done);

 private:
  std::string label_;
  const char* unit_;
  size_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace pmcli

#endif  // PMLIB_CLI_PROGRESS_BAR_H_
