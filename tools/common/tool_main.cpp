#include "tools/common/tool_main.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

int runToolMain(const char *program, const std::function<int()> &work)
{
	int status = kExitBadInput;
	try {
		status = work();
	} catch (const ToolError &e) {
		std::fprintf(stderr, "%s: %s\n", program, shownText(e.message()).c_str());
		return kExitBadInput;
	} catch (const std::exception &e) {
		std::fprintf(stderr, "%s: cannot go on: %s\n", program,
		             shownText(e.what()).c_str());
		return kExitBadInput;
	}
	std::cout.flush();
	if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
		std::fprintf(stderr, "%s: standard output: write failed\n", program);
		return kExitBadInput;
	}
	return status;
}

} // namespace velqa::tools
