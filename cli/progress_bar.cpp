// The progress bar.
#include "progress_bar.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace pmcli {
namespace {

// "7s", "3m05s", "1h02m".
std::string short_time(double seconds) {
  // Rounded before the form is chosen, so 59.6 seconds gives "1m00s" and not "60s".
  const auto whole = static_cast<long>(std::lround(seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lds", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

std::string progress_line(const std::string& label, const char* unit, size_t done, size_t total,
                          double elapsed_seconds) {
  constexpr size_t kWidth = 30;
  // Held to the total, or kWidth - filled would wrap around to a huge length.
  const size_t shown = done > total ? total : done;
  // Multiplied before dividing, as whole numbers would otherwise give 0: 420 of 1000 fills 420 *
  // 30 / 1000 = 12 places. A total of 0 shows as complete.
  const size_t filled = total == 0 ? kWidth : shown * kWidth / total;
  const size_t percent = total == 0 ? 100 : shown * 100 / total;
  std::string line =
      label + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%3zu%% %zu/%zu", percent, shown, total);
  line += numbers;
  // With at least one item done the rate is above 0, so it can divide below: 420 in 6 seconds is
  // 70 a second, and the other 580 take about 8.
  if (elapsed_seconds >= 0.1 && shown > 0) {
    const double rate = static_cast<double>(shown) / elapsed_seconds;
    std::snprintf(numbers, sizeof numbers, "  %.0f %s/s", rate, unit);
    line += numbers;
    if (shown < total) {
      line += "  " + short_time(static_cast<double>(total - shown) / rate) + " left";
    }
  }
  return line;
}

// last_draw_ copies start_, so start_ must stay declared before it in the class.
ProgressBar::ProgressBar(std::string label, const char* unit, size_t total, bool enabled)
    : label_(std::move(label)),
      unit_(unit),
      total_(total),
      enabled_(enabled && total > 0 && isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

ProgressBar::~ProgressBar() {
  // A bar that never drew writes nothing, which keeps redirected output free of escape codes.
  if (drawn_) std::fprintf(stderr, "\r\033[K");
}

void ProgressBar::update(size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call and the one that reaches the total are drawn whatever the time since the last.
  if (drawn_ && done < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  drawn_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // "\033[K" clears what a longer line before left.
  std::fprintf(stderr, "\r%s\033[K", progress_line(label_, unit_, done, total_, elapsed).c_str());
  std::fflush(stderr);
}

}  // namespace pmcli
