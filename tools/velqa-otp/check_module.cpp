/*
 * Turns one module view into a flat list of findings, each with a name, a level and a text that
 * shows the numbers behind it. Every block whose verdict is not Valid gives a failure. The white
 * balance, autofocus and lens-shading checks each run only when their own block is valid, so no
 * value from a rejected block is judged.
 */
#include "tools/velqa-otp/check_module.h"

#include <string>

#include "otp/decode.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

using otp::block;
using otp::BlockId;

std::vector<Finding> checkModule(const ModuleView &v, const Grid &grid)
{
	std::vector<Finding> out;
	for (const BlockState &s : v.blocks)
		if (s.verdict != Verdict::Valid)
			out.push_back({ std::string(block(s.id).name) + " block", Level::Fail,
			                verdictName(s.verdict) });

	if (v.valid(BlockId::WhiteBalance)) {
		for (int i = 0; i < 2; ++i) {
			// Ratios 0 and 1 are the module's r/g and b/g, 3 and 4 their golden counterparts; the
			// gb/gr pair at 2 and 5 is not judged.
			const double dev = otp::goldenDeviation(v.wbRatios[i], v.wbRatios[3 + i]);
			const std::string text = formatText(
			        "module %.6f, golden %.6f, deviation %.2f %% (limit %g %%)",
			        double(v.wbRatios[i]), double(v.wbRatios[3 + i]), 100 * dev,
			        100 * double(otp::kGoldenLimit));
			// The limit is tested first, so a failure is never softened to a warning. A deviation
			// of 0.12 that the limit accepts gives Warn, 0.08 gives Pass.
			const Level level = otp::goldenOutOfLimit(v.wbRatios[i], v.wbRatios[3 + i])
			                            ? Level::Fail
			                    : dev > 0.10 ? Level::Warn
			                                 : Level::Pass;
			out.push_back({ i ? "white balance b/g against golden"
			                  : "white balance r/g against golden",
			                level, text });
		}
	}

	if (v.valid(BlockId::Autofocus)) {
		// Equal positions fail too: macro must be strictly greater.
		out.push_back({ "autofocus macro beyond infinity",
		                v.macro > v.infinity ? Level::Pass : Level::Fail,
		                formatText("infinity %d, macro %d", v.infinity, v.macro) });
		const int stroke = v.macro - v.infinity;
		const std::string text = formatText(
		        "stroke %d, x %g = %.1f (limit below %g)", stroke,
		        double(otp::kStrokeScale),
		        double(float(otp::afStroke(v.macro, v.infinity)) * otp::kStrokeScale),
		        double(otp::kStrokeLimit));
		Level level = otp::afOutOfLimit(v.macro, v.infinity) ? Level::Fail : Level::Pass;
		if (level == Level::Pass && stroke >= 32768)
			level = Level::Warn; // passes only because it wraps in 16 bits
		out.push_back({ "autofocus stroke", level, text });
		if (otp::storedMacro(v.macro) != v.macro ||
		    otp::storedInfinity(v.infinity) != v.infinity) {
			out.push_back({ "autofocus positions clamped", Level::Warn,
			                formatText("stored as macro %d, infinity %d",
			                           otp::storedMacro(v.macro),
			                           otp::storedInfinity(v.infinity)) });
		}
	}

	if (v.valid(BlockId::LensShading)) {
		const auto lsc = checkLensShading(v.lsc, grid);
		out.insert(out.end(), lsc.begin(), lsc.end());
	}
	return out;
}

} // namespace velqa::tools
