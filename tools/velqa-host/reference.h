#pragma once
// What the project's own calibration code makes of an image: the pass and the item report of
// otp/, run in this process on a record filled as the host filled the plug-in's, in a device
// root of its own that starts with the same dual-camera files. The loaded plug-in is judged
// against it, so the host holds no second copy of a rule.

#include <memory>
#include <vector>

#include "host/e_ctrl.h"
#include "tools/velqa-host/emulated_host.h"

namespace velqa::tools {

struct ReferenceRun {
	std::unique_ptr<e_ctrl> ctrl;
	std::vector<LoggedLine> passLog, reportLog;
	std::vector<FileState> files;
};

// `image` must outlive the result: the record points at it.
ReferenceRun runReference(const std::vector<std::uint8_t> &image, const e_ctrl &before,
                          const std::vector<FileState> &filesBefore);

} // namespace velqa::tools
