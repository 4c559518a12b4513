#include <algorithm>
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

// A row's findings are refilled dump after dump: each is written in place, its texts emptied
// and appended to, so that their storage is kept and a dump's judging allocates nothing.

void appendRange(std::string &out, const Range &r)
{
	if (r.min && r.max) {
		appendGeneral(out, *r.min);
		out += " to ";
		appendGeneral(out, *r.max);
		return;
	}
	out += r.min ? "at least " : "at most ";
	appendGeneral(out, r.min ? *r.min : *r.max);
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

void appendPast(std::string &out, double v, const Range &r)
{
	const bool below = r.min && v < *r.min;
	out += below ? "below " : "above ";
	appendGeneral(out, below ? *r.min : *r.max);
}

const char *const kNoLimit = "no limit set";

// `f` made a finding of check `id` anew, with no limit and no words yet.
void start(Finding &f, CheckId id, Outcome outcome = Outcome::Skip,
           std::optional<double> value = std::nullopt, double badness = 0)
{
	f.check = id;
	f.outcome = outcome;
	f.value = value;
	f.limit.clear();
	f.words.clear();
	f.badness = badness;
}

// The finding of a check that cannot be made: `why` it is skipped.
void skipped(Finding &f, CheckId id, std::string_view why)
{
	start(f, id);
	f.words = why;
}

// A check that needs a valid block and some limit: true, and `f` the skip it comes to, without
// them.
bool unjudged(Finding &f, CheckId id, const DecodedModule &m, BlockId needs, bool limited)
{
	if (!m.valid(needs)) {
		start(f, id);
		f.words.append(otp::block(needs).name).append(" block not valid");
		return true;
	}
	if (!limited) {
		skipped(f, id, kNoLimit);
		return true;
	}
	return false;
}

void rangeFinding(Finding &f, CheckId id, const DecodedModule &m, BlockId needs, const char *what,
                  double v, const Range &r)
{
	if (unjudged(f, id, m, needs, r.limited()))
		return;
	const bool within = r.contains(v);
	start(f, id, within ? Outcome::Pass : Outcome::Fail, v, pastRange(v, r));
	appendRange(f.limit, r);
	f.words.append(what) += ' ';
	appendGeneral(f.words, v);
	f.words += ' ';
	if (within) {
		f.words += "within ";
		appendRange(f.words, r);
	} else {
		appendPast(f.words, v, r);
	}
}

// A rule without a figure: `broken` comes to the limit's outcome. `words(text)` writes what
// was compared.
template <typename Words>
void breachFinding(Finding &f, CheckId id, const DecodedModule &m, BlockId needs, const Breach &b,
                   bool broken, Words words)
{
	if (unjudged(f, id, m, needs, b.has_value()))
		return;
	start(f, id, broken ? *b : Outcome::Pass, std::nullopt, broken ? 1.0 : 0.0);
	f.limit = outcomeKey(*b);
	words(f.words);
}

// An upper limit that warns and one that fails, said after the words.
template <typename Words>
void gradedFinding(Finding &f, CheckId id, const DecodedModule &m, BlockId needs, const Grades &g,
                   double v, Words words)
{
	if (unjudged(f, id, m, needs, g.limited()))
		return;
	const double scale = g.fail ? *g.fail : *g.warn;
	start(f, id, g.grade(v), v, scale > 0 ? v / scale : v);
	if (g.warn) {
		f.limit += "warn above ";
		appendGeneral(f.limit, *g.warn);
	}
	if (g.fail) {
		if (!f.limit.empty())
			f.limit += ", ";
		f.limit += "fail above ";
		appendGeneral(f.limit, *g.fail);
	}
	words(f.words);
	f.words += " (";
	f.words += f.limit;
	f.words += ')';
}

void blocksFinding(Finding &f, const DecodedModule &m, const Limits &l)
{
	start(f, CheckId::Blocks);
	int required = 0, bad = 0;
	for (const BlockResult &b : m.blocks) {
		if (!l.required[static_cast<int>(b.id)])
			continue;
		++required;
		if (b.valid())
			continue;
		++bad;
		if (!f.words.empty())
			f.words += "; ";
		f.words.append(otp::block(b.id).name).append(": ").append(verdictWords(b));
	}
	if (!required) {
		f.words = "no block required";
		return;
	}
	appendText(f.limit, "%d required", required);
	if (bad) {
		f.outcome = Outcome::Fail;
		f.value = f.badness = double(bad);
		return;
	}
	f.outcome = Outcome::Pass;
	f.value = 0.0;
	appendText(f.words, "all %d required blocks valid", required);
}

void wbFinding(Finding &f, const ModuleResult &r, const Limits &l, int i)
{
	const CheckId id = CheckId(int(CheckId::WbRg) + i);
	const std::optional<float> &failAt = l.wbDeviation[std::size_t(i)];
	const std::optional<float> &warnAt = l.wbWarnDeviation[std::size_t(i)];
	if (unjudged(f, id, r.module, BlockId::WhiteBalance, failAt || warnAt))
		return;
	const float dev = r.measures.wbDeviation[std::size_t(i)];
	// As the plug-in compares: in single precision, a deviation equal to the limit passing.
	const bool fail = failAt && dev > *failAt;
	const bool warn = !fail && warnAt && dev > *warnAt;
	const float scale = failAt ? *failAt : *warnAt;
	start(f, id, fail ? Outcome::Fail : warn ? Outcome::Warn : Outcome::Pass, double(dev),
	      scale > 0 ? double(dev) / double(scale) : double(dev));
	if (failAt)
		appendText(f.limit, "%g %%", 100.0 * double(*failAt));
	if (warnAt) {
		if (!f.limit.empty())
			f.limit += ", ";
		appendText(f.limit, "warn above %g %%", 100.0 * double(*warnAt));
	}
	const auto &ratios = r.module.wbRatios;
	appendText(f.words, "module %.6f, golden %.6f, %s deviation %.2f %% ",
	           double(ratios[std::size_t(i)]), double(ratios[std::size_t(kWbRatios + i)]),
	           kWbRatioNames[i], 100.0 * double(dev));
	if (fail) {
		appendText(f.words, "above %g %%", 100.0 * double(*failAt));
	} else if (warn) {
		if (failAt)
			appendText(f.words, "within %g %%, ", 100.0 * double(*failAt));
		appendText(f.words, "above the warning %g %%", 100.0 * double(*warnAt));
	} else {
		appendText(f.words, "within %g %%", 100.0 * double(failAt ? *failAt : *warnAt));
	}
}

// The plug-in divides by the golden ratio keeping its sign: a golden ratio at or below zero
// makes a deviation of zero or less, which passes every limit. Only ratios with a limit count.
void goldenFinding(Finding &f, const ModuleResult &r, const Limits &l)
{
	const auto &ratios = r.module.wbRatios;
	const auto limited = [&](int i) {
		return l.wbDeviation[std::size_t(i)] || l.wbWarnDeviation[std::size_t(i)];
	};
	const auto golden = [&](int i) { return ratios[std::size_t(kWbRatios + i)]; };
	bool any = false, unusable = false;
	for (int i = 0; i < kWbRatios; ++i)
		if (limited(i)) {
			any = true;
			unusable = unusable || !(golden(i) > 0);
		}
	if (!any) {
		unjudged(f, CheckId::WbGolden, r.module, BlockId::WhiteBalance, false);
		return;
	}
	// The unusable ratios when there are any, else every limited one.
	breachFinding(f, CheckId::WbGolden, r.module, BlockId::WhiteBalance, l.wbGoldenNotPositive,
	              unusable, [&](std::string &words) {
		              words += "golden ";
		              bool first = true;
		              for (int i = 0; i < kWbRatios; ++i) {
			              if (!limited(i) || (golden(i) > 0) == unusable)
				              continue;
			              if (!first)
				              words += ", ";
			              first = false;
			              appendText(words, "%s %.6f", kWbRatioNames[i],
			                         double(golden(i)));
		              }
		              words += unusable ? ": not positive, so the golden test of that "
		                                  "ratio passes whatever the module's ratio"
		                                : ": positive";
	              });
}

void strokeFinding(Finding &f, const ModuleResult &r, const Limits &l)
{
	const DecodedModule &m = r.module;
	rangeFinding(f, CheckId::AfStroke, m, BlockId::Autofocus, "stroke", r.measures.stroke,
	             l.afStroke);
	if (f.outcome == Outcome::Fail && !otp::afOutOfLimit(m.macro, m.infinity))
		f.words += " (the plug-in's own test passes it: it takes the stroke in 16 bits)";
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

void cornerToCentreFinding(Finding &f, const ModuleResult &r, const Limits &l)
{
	const Range &range = l.lscCornerToCentre;
	if (unjudged(f, CheckId::LscCornerToCentre, r.module, BlockId::LensShading,
	             range.limited()))
		return;
	const auto &ratios = r.measures.lscCornerToCentre;
	const int worst =
	        worstPlane([&](int k) { return pastRange(ratios[std::size_t(k)], range); });
	const double v = ratios[std::size_t(worst)];
	const bool within = range.contains(v);
	start(f, CheckId::LscCornerToCentre, within ? Outcome::Pass : Outcome::Fail, v,
	      pastRange(v, range));
	appendRange(f.limit, range);
	if (within) {
		const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
		appendText(f.words, "%.3f to %.3f in the four planes, within ", double(*lo),
		           double(*hi));
		appendRange(f.words, range);
	} else {
		appendText(f.words, "plane %d: %.3f ", worst, v);
		appendPast(f.words, v, range);
	}
}

void monotoneFinding(Finding &f, const ModuleResult &r, const Limits &l)
{
	const std::optional<int> &failAt = l.lscMaxNonMonotone, &warnAt = l.lscWarnNonMonotone;
	const int steps = r.measures.lscNonMonotone;
	if (!unjudged(f, CheckId::LscMonotone, r.module, BlockId::LensShading, failAt || warnAt)) {
		Grades g;
		if (warnAt)
			g.warn = *warnAt;
		if (failAt)
			g.fail = *failAt;
		const int worst = worstPlane(
		        [&](int k) { return r.measures.lscShape.planes[std::size_t(k)].breaks; });
		gradedFinding(f, CheckId::LscMonotone, r.module, BlockId::LensShading, g, steps,
		              [&](std::string &words) {
			              appendText(words,
			                         "plane %d: %d steps against the fall-off, the "
			                         "most of the planes",
			                         worst, steps);
		              });
	}
	f.badness = steps;
}

void judgeLensShading(ModuleResult &r, const Limits &l)
{
	const DecodedModule &m = r.module;
	const auto &planes = r.measures.lscShape.planes;
	auto &f = r.findings;
	const BlockId ls = BlockId::LensShading;
	cornerToCentreFinding(f[CheckId::LscCornerToCentre], r, l);

	const int flat = worstPlane([&](int k) {
		return planes[std::size_t(k)].centre - planes[std::size_t(k)].lowestCorner;
	});
	const PlaneShape &fp = planes[std::size_t(flat)];
	breachFinding(f[CheckId::LscCentreBelowCorners], CheckId::LscCentreBelowCorners, m, ls,
	              l.lscCentreBelowCorners, !(fp.centre < fp.lowestCorner),
	              [&](std::string &words) {
		              appendText(words, "plane %d: centre %.0f, lowest corner %.0f", flat,
		                         double(fp.centre), double(fp.lowestCorner));
	              });

	monotoneFinding(f[CheckId::LscMonotone], r, l);

	const auto asym = [&](int k) {
		return std::max(planes[std::size_t(k)].leftRight, planes[std::size_t(k)].topBottom);
	};
	const int skew = worstPlane(asym);
	const PlaneShape &sp = planes[std::size_t(skew)];
	gradedFinding(f[CheckId::LscSymmetry], CheckId::LscSymmetry, m, ls, l.lscSymmetry,
	              asym(skew), [&](std::string &words) {
		              appendText(words,
		                         "plane %d: largest difference left/right %.1f %%, "
		                         "top/bottom %.1f %%",
		                         skew, 100 * sp.leftRight, 100 * sp.topBottom);
	              });

	const int off = worstPlane([&](int k) { return planes[std::size_t(k)].offCentre; });
	const double offBy = planes[std::size_t(off)].offCentre;
	Finding &orientation = f[CheckId::LscOrientation];
	if (!unjudged(orientation, CheckId::LscOrientation, m, ls,
	              l.lscMaxOffCentre.has_value())) {
		const bool flipped = offBy > *l.lscMaxOffCentre;
		start(orientation, CheckId::LscOrientation, flipped ? Outcome::Fail : Outcome::Pass,
		      offBy, offBy);
		orientation.limit = "at most ";
		appendGeneral(orientation.limit, *l.lscMaxOffCentre);
		if (flipped)
			appendText(orientation.words,
			           "plane %d: minimum lies %.0f %% of the way to a corner: grid "
			           "likely flipped or shifted",
			           off, 100 * offBy);
		else
			appendText(orientation.words,
			           "minimum at most %.0f %% of the way from centre to corner",
			           100 * offBy);
	}

	const Grid &t = r.measures.lscShape.transposed;
	if (!r.measures.lscShape.rectangular && m.valid(ls)) {
		skipped(f[CheckId::LscTransposed], CheckId::LscTransposed, "the grid is square");
	} else {
		int better = -1;
		for (int k = 0; k < otp::lsc::kPlanes && better < 0; ++k)
			if (planes[std::size_t(k)].transposedBetter)
				better = k;
		const PlaneShape &tp = planes[std::size_t(better < 0 ? 0 : better)];
		breachFinding(f[CheckId::LscTransposed], CheckId::LscTransposed, m, ls,
		              l.lscTransposed, better >= 0, [&](std::string &words) {
			              if (better >= 0)
				              appendText(words,
				                         "plane %d reads better as %d x %d (score %.3f)",
				                         better, t.cols, t.rows, tp.transposedScore);
			              else
				              appendText(words, "%d x %d reads worse in every plane",
				                         t.cols, t.rows);
		              });
	}

	const int apart = 1 + worstPlane([&](int k) {
		                  return k + 1 < otp::lsc::kPlanes
		                                 ? planes[std::size_t(k + 1)].ratioSpread
		                                 : -1.0;
	                  });
	const PlaneShape &ap = planes[std::size_t(apart)];
	gradedFinding(f[CheckId::LscProportion], CheckId::LscProportion, m, ls, l.lscProportion,
	              ap.ratioSpread, [&](std::string &words) {
		              appendText(words, "plane %d against plane 0: ratio %.3f, spread %.1f %%",
		                         apart, ap.ratioToFirst, 100 * ap.ratioSpread);
	              });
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
		const PlaneShape &p = s.lscShape.planes[std::size_t(k)];
		s.lscCentre[std::size_t(k)] = p.centre;
		s.lscCornerToCentre[std::size_t(k)] = p.falloff;
		s.lscNonMonotone = std::max(s.lscNonMonotone, p.breaks);
	}
	s.opticalCentre = opticalCentre(m.lsc, grid);
}

} // namespace

void judgeModule(DecodedModule module, const Limits &l, const Grid &grid, ModuleResult &r)
{
	r.module = std::move(module);
	judgeModule(l, grid, r);
}

void judgeModule(const Limits &l, const Grid &grid, ModuleResult &r)
{
	measure(r, grid);
	const DecodedModule &m = r.module;
	auto &f = r.findings;

	blocksFinding(f[CheckId::Blocks], m, l);
	for (int i = 0; i < kWbRatios; ++i)
		wbFinding(f[CheckId(int(CheckId::WbRg) + i)], r, l, i);
	goldenFinding(f[CheckId::WbGolden], r, l);

	const BlockId af = BlockId::Autofocus;
	breachFinding(f[CheckId::AfOrder], CheckId::AfOrder, m, af, l.afOrder,
	              !(m.macro > m.infinity), [&](std::string &words) {
		              appendText(words, "infinity %d, macro %d", m.infinity, m.macro);
	              });
	strokeFinding(f[CheckId::AfStroke], r, l);
	const bool clamped = otp::storedMacro(m.macro) != m.macro ||
	                     otp::storedInfinity(m.infinity) != m.infinity;
	breachFinding(f[CheckId::AfClamped], CheckId::AfClamped, m, af, l.afClamped, clamped,
	              [&](std::string &words) {
		              if (clamped)
			              appendText(words,
			                         "macro %d, infinity %d stored as macro %d, "
			                         "infinity %d",
			                         m.macro, m.infinity, otp::storedMacro(m.macro),
			                         otp::storedInfinity(m.infinity));
		              else
			              appendText(words, "macro %d and infinity %d stored as read",
			                         m.macro, m.infinity);
	              });
	rangeFinding(f[CheckId::AfInfinity], CheckId::AfInfinity, m, af, "infinity", m.infinity,
	             l.afInfinity);
	rangeFinding(f[CheckId::AfMacro], CheckId::AfMacro, m, af, "macro", m.macro, l.afMacro);
	rangeFinding(f[CheckId::AfStarting], CheckId::AfStarting, m, af, "starting", m.starting,
	             l.afStarting);

	judgeLensShading(r, l);
}

ModuleResult judgeModule(DecodedModule module, const Limits &limits, const Grid &grid)
{
	ModuleResult r;
	judgeModule(std::move(module), limits, grid, r);
	return r;
}

} // namespace velqa::tools
