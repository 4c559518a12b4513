#include "tools/model/limits.h"

#include "otp/decode.h"

namespace velqa::tools {

namespace {

// The plug-in's stroke test as a range of strokes: the first and last stroke it passes.
Range pluginStrokeRange()
{
	std::optional<int> first, last;
	for (int stroke = 0; stroke <= INT16_MAX; ++stroke) {
		if (otp::afOutOfLimit(static_cast<std::int16_t>(stroke), 0)) {
			if (first)
				break;
			continue;
		}
		if (!first)
			first = stroke;
		last = stroke;
	}
	return { first, last };
}

} // namespace

Limits Limits::defaults()
{
	Limits l;
	l.wbDeviation = { otp::kGoldenLimit, otp::kGoldenLimit, std::nullopt };
	// Two thirds of the way to the plug-in's limit: a module that will drift out of it.
	l.wbWarnDeviation = { 0.10f, 0.10f, std::nullopt };
	l.wbGoldenNotPositive = Outcome::Fail;
	l.afStroke = pluginStrokeRange();
	l.afOrder = Outcome::Fail;
	l.afClamped = Outcome::Warn;
	// The gain rises from the centre to the corners.
	l.lscCornerToCentre.min = 1.0;
	l.lscCentreBelowCorners = Outcome::Fail;
	// A step or two against the fall-off is noise in a good module; more is a bad table.
	l.lscWarnNonMonotone = 0;
	l.lscMaxNonMonotone = 2;
	l.lscSymmetry = { 0.05, 0.15 };
	l.lscMaxOffCentre = 0.5;
	l.lscTransposed = Outcome::Warn;
	l.lscProportion = { 0.05, 0.15 };
	l.required.fill(true);
	return l;
}

} // namespace velqa::tools
