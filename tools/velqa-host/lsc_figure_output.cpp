/*
 * Turns a request for a lens-shading picture into a file in two stages: the options become a plan
 * before the plug-in runs, and the plan is applied to the finished run. The gains come from the
 * record the plug-in filled, the module id from a separate decoding of the image. Of the two
 * drawing entries, one throws on a run without shading, while the other tests the same flag first
 * and answers with a sentence.
 */
#include "tools/velqa-host/lsc_figure_output.h"

#include <algorithm>
#include <filesystem>

#include "tools/common/file_io.h"
#include "tools/common/dump_image.h"
#include "tools/common/text_format.h"
#include "tools/model/decoded_module.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

LscFigurePlan planLscFigure(const LscFigureRequest &request)
{
	LscFigurePlan plan{ request.path,
		            figure::formatFromPath(request.path),
		            figure::lscScaleFromName(request.scale),
		            {} };
	if (!request.planeNames.empty())
		plan.planeNames = figure::planeNamesFromList(request.planeNames);
	// Tested while planning, so a build that cannot draw stops before a plug-in is started;
	// writeLscFigure does not ask again.
	if (!figure::available())
		throw ToolError(request.path +
		                ": this build of velqa-host draws no figures (it was "
		                "built without cairo)");
	return plan;
}

void writeLscFigure(const LscFigurePlan &plan, const HostRun &run, const std::string &dumpPath,
                    const Grid &grid)
{
	if (!run.ctrl->is_lsc)
		throw ToolError(plan.path + ": the plug-in reported no lens shading to draw");
	figure::LensShadingFigure f;
	f.source = std::filesystem::path(dumpPath).filename().string();
	const DecodedModule v = decodeImage(run.image);
	// A module block that did not validate leaves the id unset, and the tables are still drawn.
	if (v.valid(otp::BlockId::ModuleInfo))
		f.moduleId = hexList(v.id.data(), v.id.size());
	for (int t = 0; t < int(f.tables.size()); ++t)
		for (int k = 0; k < otp::lsc::kPlanes; ++k)
			std::copy_n(run.ctrl->lsc_tables[t].channel_gain[k], otp::lsc::kPoints,
			            f.tables[t][k].begin());
	f.grid = grid;
	f.planeNames = plan.planeNames;
	f.scale = plan.scale;
	writeFileAtomically(plan.path, figure::renderLensShading(f, plan.format));
}

std::string drawLscFigure(const LscFigurePlan &plan, const HostRun &run,
                          const std::string &dumpPath, const Grid &grid)
{
	if (!run.ctrl->is_lsc)
		return "not drawn: the plug-in reported no lens shading";
	writeLscFigure(plan, run, dumpPath, grid);
	return "drawn into " + plan.path;
}

} // namespace velqa::tools
