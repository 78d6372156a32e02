/*
 * Draws a one-line progress bar on stderr as the callback reports work done, redrawing only when
 * the whole percentage changes. Attach and Detach keep at most one callback hooked.
 */
#include "tools/ostrel/progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace ostrel_tool {

ProgressBar::~ProgressBar() { Detach(); }

void ProgressBar::Attach(DCallback& cb, std::string label) {
  Detach();
  if (!isatty(STDERR_FILENO)) return;
  label_ = std::move(label);
  lastPercent_ = -1;
  cb_ = &cb;
  cb.SetHook(&ProgressBar::OnEvent, this);
}

void ProgressBar::Detach() {
  // The hook is cleared only if it is still this bar's, so one set later by someone else stays in
  // place.
  if (cb_ && cb_->context == this) cb_->SetHook(nullptr, nullptr);
  cb_ = nullptr;
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

int ProgressBar::OnEvent(void* self, int32_t /*event*/, int64_t done, int64_t total) {
  auto* bar = static_cast<ProgressBar*>(self);
  if (total <= 0) return 1;
  int percent = (int)(done * 100 / total);
  if (percent == bar->lastPercent_) return 1;
  bar->lastPercent_ = percent;
  constexpr int kWidth = 30;
  // At 45 percent, 45 * 30 / 100 gives 13 marks and 17 blanks.
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", bar->label_.c_str(), filled,
               "##############################", kWidth - filled, "", percent);
  std::fflush(stderr);
  bar->shown_ = true;
  return 1;
}

}  // namespace ostrel_tool
