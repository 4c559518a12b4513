// The dual-camera blocks, copied unchanged into the files the dual-camera algorithm reads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dual_paths.h"
#include "otp/block_check.h"
#include "otp/log.h"
#include "otp/sections.h"

namespace velqa::otp {

namespace {

// Existing files are written in place from their first byte, never shortened; the mode is set
// after the write so a new file ends up 0644 whatever the process's umask. Only a regular file
// is written: a symbolic link at the path fails to open, and a directory, device or pipe that
// opens is closed untouched, both with the line of a file that could not be opened.
void writeFile(const char *logName, const char *path, const void *bytes, unsigned int size)
{
	const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0777);
	if (fd < 0) {
		VELQA_LOGE("%s:fail to open file\n\n", logName);
		return;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		VELQA_LOGE("%s:fail to open file\n\n", logName);
		return;
	}

	const ssize_t written = write(fd, bytes, size);
	fchmod(fd, 0644);
	VELQA_LOGI("%s:Dual calibration data size :%d\n\n", logName, static_cast<int>(written));
	if (written != static_cast<ssize_t>(size))
		VELQA_LOGE("%s:fail to write file\n\n", logName);
	close(fd);
}

void writeDualFile(const char *path, const std::uint8_t *data, BlockId id)
{
	writeFile("velqa_format_dualdata", path, data, static_cast<unsigned int>(block(id).length));
}

} // namespace

void velqa_format_dualdata(e_ctrl &ctrl, ItemFlags &)
{
	if (const std::uint8_t *first = fetchBlock(ctrl, BlockId::DualCamFirst)) {
		writeDualFile(host::kDualCamPaths.firstData, first, BlockId::DualCamFirst);
		// Written whatever became of the data file.
		writeFile("write_dualcam_cali_flag", host::kDualCamPaths.flag, dual::kFlagFileBytes,
		          sizeof(dual::kFlagFileBytes));
	}

	if (const std::uint8_t *second = fetchBlock(ctrl, BlockId::DualCamSecond))
		writeDualFile(host::kDualCamPaths.secondData, second, BlockId::DualCamSecond);
}

} // namespace velqa::otp
