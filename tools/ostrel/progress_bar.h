// A progress bar on stderr, driven by a document's progress callback, shown
// only when stderr is a terminal.
#pragma once

#include <string>

#include "platform/runtime/d_callback.h"

namespace ostrel_tool {

class ProgressBar {
 public:
  // label: what is counted ("loading", "writing").
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  // Hooks the bar into cb when stderr is a terminal; otherwise does nothing.
  void Attach(DCallback& cb);

 private:
  static int OnEvent(void* self, int32_t event, int64_t done, int64_t total);
  std::string label_;
  bool shown_ = false;
  int lastPercent_ = -1;
};

}  // namespace ostrel_tool
