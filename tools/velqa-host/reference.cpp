#include "tools/velqa-host/reference.h"

#include "otp/item_report.h"
#include "otp/pass.h"

namespace velqa::tools {

ReferenceRun runReference(const std::vector<std::uint8_t> &image, const e_ctrl &before,
                          const std::vector<FileState> &filesBefore)
{
	ReferenceRun ref;
	ref.ctrl = std::make_unique<e_ctrl>(before);
	// The image the layout's read map gives; the plug-in's own map may have read another.
	ref.ctrl->buffer = const_cast<std::uint8_t *>(image.data());
	ref.ctrl->buffer_size = static_cast<std::int32_t>(image.size());

	const DeviceRoot root("", false);
	restoreFiles(root.path(), filesBefore);
	const std::vector<FileState> start = fileStates(root.path());
	// Flags of their own: those of a freshly loaded plug-in.
	otp::ItemFlags flags;
	{
		WorkingDirectory inRoot(root.path());
		captureLog(&ref.passLog);
		otp::formatCalibrationData(ref.ctrl.get(), flags);
		captureLog(&ref.reportLog);
		otp::reportCalibrationItems(ref.ctrl.get(), flags);
		captureLog(nullptr);
	}
	ref.files = fileStates(root.path());
	markChanged(ref.files, start);
	return ref;
}

} // namespace velqa::tools
