#include <algorithm>
#include <charconv>
#include <cmath>

#include "otp/decode.h"
#include "tools/common/text_format.h"
#include "tools/model/module_result.h"

namespace velqa::tools {

using otp::BlockId;

bool ModuleResult::has(Outcome o) const
{
	return std::any_of(findings.begin(), findings.end(),
	                   [o](const Finding &f) { return f.outcome == o; });
}

Outcome ModuleResult::verdict() const
{
	return has(Outcome::Fail)   ? Outcome::Fail
	       : has(Outcome::Warn) ? Outcome::Warn
	                            : Outcome::Pass;
}

namespace {

// As printf's %g writes it, without printf's cost: this runs for every check of every dump.
std::string number(double v)
{
	char text[32];
	const auto [end, ec] =
	        std::to_chars(text, text + sizeof(text), v, std::chars_format::general, 6);
	return std::string(text, ec == std::errc{} ? end : text);
}

std::string rangeText(const Range &r)
{
	if (r.min && r.max)
		return number(*r.min) + " to " + number(*r.max);
	return r.min ? "at least " + number(*r.min) : "at most " + number(*r.max);
}

// How far past the range a value lies, in units of the range (negative inside).
double pastRange(double v, const Range &r)
{
	if (r.min && r.max) {
		const double span = *r.max > *r.min ? *r.max - *r.min : 1.0;
		return std::max(*r.min - v, v - *r.max) / span;
	}
	if (r.max)
		return (v - *r.max) / std::max(std::fabs(*r.max), 1.0);
	return (*r.min - v) / std::max(std::fabs(*r.min), 1.0);
}

std::string pastText(double v, const Range &r)
{
	return r.min && v < *r.min ? "below " + number(*r.min) : "above " + number(*r.max);
}

const char *const kNoLimit = "no limit set";

// The finding of a check that cannot be made: `why` it is skipped.
Finding skipped(CheckId id, std::string why)
{
	Finding f;
	f.check = id;
	f.words = std::move(why);
	return f;
}

// A check that needs a valid block and some limit: the skip it comes to without them.
std::optional<Finding> unjudged(CheckId id, const DecodedModule &m, BlockId needs, bool limited)
{
	if (!m.valid(needs))
		return skipped(id, std::string(otp::block(needs).name) + " block not valid");
	if (!limited)
		return skipped(id, kNoLimit);
	return std::nullopt;
}

Finding rangeFinding(CheckId id, const DecodedModule &m, BlockId needs, const char *what, double v,
                     const Range &r)
{
	if (auto skip = unjudged(id, m, needs, r.limited()))
		return *skip;
	Finding f{ id, r.contains(v) ? Outcome::Pass : Outcome::Fail,
		   v,  rangeText(r),
		   {}, pastRange(v, r) };
	f.words = std::string(what) + " " + number(v) + " " +
	          (f.outcome == Outcome::Pass ? "within " + rangeText(r) : pastText(v, r));
	return f;
}

// A rule without a figure: `broken` comes to the limit's outcome.
Finding breachFinding(CheckId id, const DecodedModule &m, BlockId needs, const Breach &b,
                      bool broken, std::string words)
{
	if (auto skip = unjudged(id, m, needs, b.has_value()))
		return *skip;
	return { id,
		 broken ? *b : Outcome::Pass,
		 std::nullopt,
		 outcomeKey(*b),
		 std::move(words),
		 broken ? 1.0 : 0.0 };
}

Finding gradedFinding(CheckId id, const DecodedModule &m, BlockId needs, const Grades &g, double v,
                      std::string words)
{
	if (auto skip = unjudged(id, m, needs, g.limited()))
		return *skip;
	std::string limit;
	if (g.warn)
		limit = "warn above " + number(*g.warn);
	if (g.fail)
		limit += (limit.empty() ? "" : ", ") + ("fail above " + number(*g.fail));
	const double scale = g.fail ? *g.fail : *g.warn;
	return { id,
		 g.grade(v),
		 v,
		 limit,
		 std::move(words) + " (" + limit + ")",
		 scale > 0 ? v / scale : v };
}

Finding blocksFinding(const DecodedModule &m, const Limits &l)
{
	int required = 0, bad = 0;
	std::string problems;
	for (const BlockResult &b : m.blocks) {
		if (!l.required[static_cast<int>(b.id)])
			continue;
		++required;
		if (b.valid())
			continue;
		++bad;
		problems += std::string(problems.empty() ? "" : "; ") + otp::block(b.id).name +
		            ": " + verdictWords(b);
	}
	if (!required)
		return skipped(CheckId::Blocks, "no block required");
	const std::string limit = formatText("%d required", required);
	if (bad)
		return {
			CheckId::Blocks, Outcome::Fail, double(bad), limit, problems, double(bad)
		};
	return { CheckId::Blocks,
		 Outcome::Pass,
		 0.0,
		 limit,
		 formatText("all %d required blocks valid", required),
		 0 };
}

Finding wbFinding(const ModuleResult &r, const Limits &l, int i)
{
	const CheckId id = CheckId(int(CheckId::WbRg) + i);
	const std::optional<float> &failAt = l.wbDeviation[std::size_t(i)];
	const std::optional<float> &warnAt = l.wbWarnDeviation[std::size_t(i)];
	if (auto skip = unjudged(id, r.module, BlockId::WhiteBalance, failAt || warnAt))
		return *skip;
	const float dev = r.measures.wbDeviation[std::size_t(i)];
	// As the plug-in compares: in single precision, a deviation equal to the limit passing.
	const bool fail = failAt && dev > *failAt;
	const bool warn = !fail && warnAt && dev > *warnAt;
	std::string limit;
	if (failAt)
		limit = formatText("%g %%", 100.0 * double(*failAt));
	if (warnAt)
		limit += (limit.empty() ? "" : ", ") +
		         formatText("warn above %g %%", 100.0 * double(*warnAt));
	std::string verdict;
	if (fail)
		verdict = formatText("above %g %%", 100.0 * double(*failAt));
	else if (warn)
		verdict = (failAt ? formatText("within %g %%, ", 100.0 * double(*failAt)) : "") +
		          formatText("above the warning %g %%", 100.0 * double(*warnAt));
	else
		verdict = formatText("within %g %%", 100.0 * double(failAt ? *failAt : *warnAt));
	const float scale = failAt ? *failAt : *warnAt;
	const auto &ratios = r.module.wbRatios;
	const std::string words = formatText("module %.6f, golden %.6f, %s deviation %.2f %% ",
	                                     double(ratios[std::size_t(i)]),
	                                     double(ratios[std::size_t(kWbRatios + i)]),
	                                     kWbRatioNames[i], 100.0 * double(dev)) +
	                          verdict;
	return { id,          fail ? Outcome::Fail : warn ? Outcome::Warn : Outcome::Pass,
		 double(dev), limit,
		 words,       scale > 0 ? double(dev) / double(scale) : double(dev) };
}

// The plug-in divides by the golden ratio keeping its sign: a golden ratio at or below zero
// makes a deviation of zero or less, which passes every limit. Only ratios with a limit count.
Finding goldenFinding(const ModuleResult &r, const Limits &l)
{
	const auto &ratios = r.module.wbRatios;
	std::string limited, unusable;
	for (int i = 0; i < kWbRatios; ++i) {
		if (!l.wbDeviation[std::size_t(i)] && !l.wbWarnDeviation[std::size_t(i)])
			continue;
		const float golden = ratios[std::size_t(kWbRatios + i)];
		const std::string named = formatText("%s %.6f", kWbRatioNames[i], double(golden));
		std::string &list = golden > 0 ? limited : unusable;
		list += (list.empty() ? "" : ", ") + named;
	}
	if (limited.empty() && unusable.empty())
		return *unjudged(CheckId::WbGolden, r.module, BlockId::WhiteBalance, false);
	return breachFinding(CheckId::WbGolden, r.module, BlockId::WhiteBalance,
	                     l.wbGoldenNotPositive, !unusable.empty(),
	                     unusable.empty()
	                             ? "golden " + limited + ": positive"
	                             : "golden " + unusable +
	                                       ": not positive, so the golden test of that "
	                                       "ratio passes whatever the module's ratio");
}

Finding strokeFinding(const ModuleResult &r, const Limits &l)
{
	const DecodedModule &m = r.module;
	Finding f = rangeFinding(CheckId::AfStroke, m, BlockId::Autofocus, "stroke",
	                         r.measures.stroke, l.afStroke);
	if (f.outcome == Outcome::Fail && !otp::afOutOfLimit(m.macro, m.infinity))
		f.words += " (the plug-in's own test passes it: it takes the stroke in 16 bits)";
	return f;
}

// The worst plane of a lens-shading figure, higher worse.
template <typename F> int worstPlane(F figure)
{
	int worst = 0;
	for (int k = 1; k < otp::lsc::kPlanes; ++k)
		if (figure(k) > figure(worst))
			worst = k;
	return worst;
}

Finding cornerToCentreFinding(const ModuleResult &r, const Limits &l)
{
	const Range &range = l.lscCornerToCentre;
	if (auto skip = unjudged(CheckId::LscCornerToCentre, r.module, BlockId::LensShading,
	                         range.limited()))
		return *skip;
	const auto &ratios = r.measures.lscCornerToCentre;
	const int worst =
	        worstPlane([&](int k) { return pastRange(ratios[std::size_t(k)], range); });
	const double v = ratios[std::size_t(worst)];
	Finding f{ CheckId::LscCornerToCentre, Outcome::Pass, v, rangeText(range), {},
		   pastRange(v, range) };
	if (range.contains(v)) {
		const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
		f.words = formatText("%.3f to %.3f in the four planes, within ", double(*lo),
		                     double(*hi)) +
		          rangeText(range);
	} else {
		f.outcome = Outcome::Fail;
		f.words = formatText("plane %d: %.3f ", worst, v) + pastText(v, range);
	}
	return f;
}

Finding monotoneFinding(const ModuleResult &r, const Limits &l)
{
	const std::optional<int> &failAt = l.lscMaxNonMonotone, &warnAt = l.lscWarnNonMonotone;
	if (auto skip = unjudged(CheckId::LscMonotone, r.module, BlockId::LensShading,
	                         failAt || warnAt))
		return *skip;
	const Grades g{ warnAt ? std::optional<double>(*warnAt) : std::nullopt,
		        failAt ? std::optional<double>(*failAt) : std::nullopt };
	const int steps = r.measures.lscNonMonotone;
	const int worst = worstPlane(
	        [&](int k) { return r.measures.lscShape.planes[std::size_t(k)].breaks; });
	Finding f = gradedFinding(CheckId::LscMonotone, r.module, BlockId::LensShading, g, steps,
	                          formatText("plane %d: %d steps against the fall-off, the most "
	                                     "of the planes",
	                                     worst, steps));
	f.badness = steps;
	return f;
}

void judgeLensShading(ModuleResult &r, const Limits &l)
{
	const DecodedModule &m = r.module;
	const auto &planes = r.measures.lscShape.planes;
	auto &f = r.findings;
	const BlockId ls = BlockId::LensShading;
	f[CheckId::LscCornerToCentre] = cornerToCentreFinding(r, l);

	const int flat = worstPlane([&](int k) {
		return planes[std::size_t(k)].centre - planes[std::size_t(k)].lowestCorner;
	});
	const PlaneShape &fp = planes[std::size_t(flat)];
	f[CheckId::LscCentreBelowCorners] =
	        breachFinding(CheckId::LscCentreBelowCorners, m, ls, l.lscCentreBelowCorners,
	                      !(fp.centre < fp.lowestCorner),
	                      formatText("plane %d: centre %.0f, lowest corner %.0f", flat,
	                                 double(fp.centre), double(fp.lowestCorner)));

	f[CheckId::LscMonotone] = monotoneFinding(r, l);

	const auto asym = [&](int k) {
		return std::max(planes[std::size_t(k)].leftRight, planes[std::size_t(k)].topBottom);
	};
	const int skew = worstPlane(asym);
	const PlaneShape &sp = planes[std::size_t(skew)];
	f[CheckId::LscSymmetry] = gradedFinding(
	        CheckId::LscSymmetry, m, ls, l.lscSymmetry, asym(skew),
	        formatText("plane %d: largest difference left/right %.1f %%, top/bottom %.1f %%",
	                   skew, 100 * sp.leftRight, 100 * sp.topBottom));

	const int off = worstPlane([&](int k) { return planes[std::size_t(k)].offCentre; });
	const double offBy = planes[std::size_t(off)].offCentre;
	if (auto skip = unjudged(CheckId::LscOrientation, m, ls, l.lscMaxOffCentre.has_value())) {
		f[CheckId::LscOrientation] = *skip;
	} else {
		const bool flipped = offBy > *l.lscMaxOffCentre;
		f[CheckId::LscOrientation] = {
			CheckId::LscOrientation,
			flipped ? Outcome::Fail : Outcome::Pass,
			offBy,
			"at most " + number(*l.lscMaxOffCentre),
			flipped ? formatText(
			                  "plane %d: minimum lies %.0f %% of the way to a corner: "
			                  "grid likely flipped or shifted",
			                  off, 100 * offBy)
			        : formatText("minimum at most %.0f %% of the way from centre to "
			                     "corner",
			                     100 * offBy),
			offBy
		};
	}

	const Grid &t = r.measures.lscShape.transposed;
	if (!r.measures.lscShape.rectangular && m.valid(ls)) {
		f[CheckId::LscTransposed] = skipped(CheckId::LscTransposed, "the grid is square");
	} else {
		int better = -1;
		for (int k = 0; k < otp::lsc::kPlanes && better < 0; ++k)
			if (planes[std::size_t(k)].transposedBetter)
				better = k;
		const PlaneShape &tp = planes[std::size_t(better < 0 ? 0 : better)];
		f[CheckId::LscTransposed] = breachFinding(
		        CheckId::LscTransposed, m, ls, l.lscTransposed, better >= 0,
		        better >= 0
		                ? formatText("plane %d reads better as %d x %d (score %.3f)",
		                             better, t.cols, t.rows, tp.transposedScore)
		                : formatText("%d x %d reads worse in every plane", t.cols, t.rows));
	}

	const int apart = 1 + worstPlane([&](int k) {
		                  return k + 1 < otp::lsc::kPlanes
		                                 ? planes[std::size_t(k + 1)].ratioSpread
		                                 : -1.0;
	                  });
	const PlaneShape &ap = planes[std::size_t(apart)];
	f[CheckId::LscProportion] =
	        gradedFinding(CheckId::LscProportion, m, ls, l.lscProportion, ap.ratioSpread,
	                      formatText("plane %d against plane 0: ratio %.3f, spread %.1f %%",
	                                 apart, ap.ratioToFirst, 100 * ap.ratioSpread));
}

void measure(ModuleResult &r, const Grid &grid)
{
	const DecodedModule &m = r.module;
	Measures &s = r.measures;
	s = Measures{};
	for (int i = 0; i < kWbRatios; ++i)
		s.wbDeviation[std::size_t(i)] = otp::goldenDeviation(
		        m.wbRatios[std::size_t(i)], m.wbRatios[std::size_t(kWbRatios + i)]);
	s.stroke = std::int32_t{ m.macro } - std::int32_t{ m.infinity };
	if (!m.valid(BlockId::LensShading))
		return;
	s.lscShape = lensShadingShape(m.lsc, grid);
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		const PlaneStats p = planeStats(m.lsc[std::size_t(k)], grid);
		s.lscCentre[std::size_t(k)] = p.centre;
		s.lscCornerToCentre[std::size_t(k)] = p.falloff;
		s.lscNonMonotone =
		        std::max(s.lscNonMonotone, s.lscShape.planes[std::size_t(k)].breaks);
	}
	s.opticalCentre = opticalCentre(m.lsc, grid);
}

} // namespace

void judgeModule(DecodedModule module, const Limits &l, const Grid &grid, ModuleResult &r)
{
	r.module = std::move(module);
	measure(r, grid);
	const DecodedModule &m = r.module;
	auto &f = r.findings;

	f[CheckId::Blocks] = blocksFinding(m, l);
	for (int i = 0; i < kWbRatios; ++i)
		f[CheckId(int(CheckId::WbRg) + i)] = wbFinding(r, l, i);
	f[CheckId::WbGolden] = goldenFinding(r, l);

	const BlockId af = BlockId::Autofocus;
	f[CheckId::AfOrder] =
	        breachFinding(CheckId::AfOrder, m, af, l.afOrder, !(m.macro > m.infinity),
	                      formatText("infinity %d, macro %d", m.infinity, m.macro));
	f[CheckId::AfStroke] = strokeFinding(r, l);
	const bool clamped = otp::storedMacro(m.macro) != m.macro ||
	                     otp::storedInfinity(m.infinity) != m.infinity;
	f[CheckId::AfClamped] = breachFinding(
	        CheckId::AfClamped, m, af, l.afClamped, clamped,
	        clamped ? formatText("macro %d, infinity %d stored as macro %d, infinity %d",
	                             m.macro, m.infinity, otp::storedMacro(m.macro),
	                             otp::storedInfinity(m.infinity))
	                : formatText("macro %d and infinity %d stored as read", m.macro,
	                             m.infinity));
	f[CheckId::AfInfinity] =
	        rangeFinding(CheckId::AfInfinity, m, af, "infinity", m.infinity, l.afInfinity);
	f[CheckId::AfMacro] = rangeFinding(CheckId::AfMacro, m, af, "macro", m.macro, l.afMacro);
	f[CheckId::AfStarting] =
	        rangeFinding(CheckId::AfStarting, m, af, "starting", m.starting, l.afStarting);

	judgeLensShading(r, l);
}

ModuleResult judgeModule(DecodedModule module, const Limits &limits, const Grid &grid)
{
	ModuleResult r;
	judgeModule(std::move(module), limits, grid, r);
	return r;
}

} // namespace velqa::tools
