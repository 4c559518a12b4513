#include "tools/common/progress.h"

#include <algorithm>
#include <cstdio>

namespace velqa::tools {

void ProgressBar::show(std::size_t done, const std::string &note, bool last)
{
	if (!on_)
		return;
	const auto now = std::chrono::steady_clock::now();
	if (!last && now - shown_ < std::chrono::milliseconds(100))
		return;
	shown_ = now;
	const std::string tail = note.empty() ? "" : ", " + note;
	if (total_ && *total_ > 0) {
		const std::size_t width = 30;
		const std::size_t filled = width * std::min(done, *total_) / *total_;
		std::fprintf(stderr, "\r[%s%s] %zu/%zu%s\033[K", std::string(filled, '#').c_str(),
		             std::string(width - filled, '.').c_str(), done, *total_, tail.c_str());
	} else {
		std::fprintf(stderr, "\r%zu%s\033[K", done, tail.c_str());
	}
	if (last)
		clear();
}

void ProgressBar::clear() const
{
	if (on_)
		std::fprintf(stderr, "\r\033[K");
}

} // namespace velqa::tools
