#pragma once
// The lens-shading figure of a host run, as --lsc-png asks for it.

#include <string>

#include "tools/common/lsc_figure.h"
#include "tools/velqa-host/emulated_host.h"

namespace velqa::tools {

struct LscFigureRequest {
	std::string path; // empty: no figure
	std::string scale = "shared";
	std::string planeNames; // empty: planes known by position only
};

// The request checked before anything runs: the path's extension, the scale, the names.
// Throws ToolError naming the option.
struct LscFigurePlan {
	std::string path;
	figure::Format format;
	figure::LscScale scale;
	std::array<std::string, otp::lsc::kPlanes> planeNames;
};
LscFigurePlan planLscFigure(const LscFigureRequest &request);

// Draws the four tables the plug-in left in the record and writes the file in one piece.
// Throws ToolError when the plug-in reported no lens shading or the file cannot be written.
void writeLscFigure(const LscFigurePlan &plan, const HostRun &run, const std::string &dumpPath,
                    const Grid &grid);

// The same, for a report: a run whose plug-in reported no lens shading draws nothing and says
// so. Returns what became of the figure.
std::string drawLscFigure(const LscFigurePlan &plan, const HostRun &run,
                          const std::string &dumpPath, const Grid &grid);

} // namespace velqa::tools
