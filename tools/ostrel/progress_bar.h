// A progress bar on stderr, driven by a document's progress callback, shown
// only when stderr is a terminal.
//
// The bar is detached from the callback when it is destroyed, so a
// document that outlives it (its reader still reports while tearing the
// objects down) never reports into a freed bar. A bar must not outlive the
// callback it is attached to: PdfSession owns its bar for that reason.
#pragma once

#include <string>

#include "platform/runtime/d_callback.h"

namespace ostrel_tool {

class ProgressBar {
 public:
  ProgressBar() = default;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();
  // Hooks the bar into cb when stderr is a terminal (otherwise does
  // nothing); label says what is counted ("checking a.pdf").
  void Attach(DCallback& cb, std::string label);
  // Unhooks the bar and clears its line.
  void Detach();

 private:
  static int OnEvent(void* self, int32_t event, int64_t done, int64_t total);
  DCallback* cb_ = nullptr;
  std::string label_;
  bool shown_ = false;
  int lastPercent_ = -1;
};

}  // namespace ostrel_tool
