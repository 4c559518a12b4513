// The figures of a build without cairo (the 32-bit ARM build): every drawing call says so.

#include "tools/common/figure.h"
#include "tools/common/lsc_figure.h"
#include "tools/common/tool_error.h"

namespace velqa::tools::figure {

namespace {

[[noreturn]] void absent()
{
	throw ToolError("this build of the tools draws no figures (it was built without cairo)");
}

} // namespace

bool available()
{
	return false;
}

std::string renderHistogram(const Histogram &, Format, int, int)
{
	absent();
}

std::string renderLinePlot(const LinePlot &, Format, int, int)
{
	absent();
}

std::string renderBoxPlot(const BoxPlot &, Format, int, int)
{
	absent();
}

std::string renderLensShading(const LensShadingFigure &, Format)
{
	absent();
}

} // namespace velqa::tools::figure
