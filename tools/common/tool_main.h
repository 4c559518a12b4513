#pragma once
// How every program ends, once its options are parsed: the exit status its work returns, or 2
// with a message "program: what" when the work throws (ToolError is bad input and says so; any
// other exception is not meant to happen, and is reported rather than aborting), or 2 when
// standard output could not be written (a full disk behind it): a report that could not be
// written out is no report.

#include <functional>

namespace velqa::tools {

int runToolMain(const char *program, const std::function<int()> &work);

} // namespace velqa::tools
