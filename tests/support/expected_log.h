#pragma once
// Log sequences of whole passes, written out line by line.

#include "tests/support/log_capture.h"

namespace velqa::test {

inline constexpr char kPass[] = "velqa_format_calibration_data";

// The entry line and the byte count.
LogLines passStart(int bufferSize);
// The sequence of a pass over OtpImage::goodModule() with both file directories present.
LogLines goodModulePass();

} // namespace velqa::test
