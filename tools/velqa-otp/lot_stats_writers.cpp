#include "tools/velqa-otp/lot_stats_writers.h"

#include "tools/velqa-otp/lot_retests.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/common/block_keys.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/velqa-otp/lot_capability_writers.h"
#include "tools/velqa-otp/lot_gate.h"
#include "tools/velqa-otp/lot_group_writers.h"

namespace velqa::tools {

using nlohmann::json;

std::string moduleIdText(std::uint64_t id)
{
	char text[20];
	std::snprintf(text, sizeof(text), "%016" PRIx64, id);
	return text;
}

std::optional<double> ppk(const Quantity &q)
{
	return cpk(q.moments, q.lower, q.upper);
}

HistogramRange histogramRange(const Quantity &q)
{
	const Moments &m = q.moments;
	const double step = q.bins.step();
	// A bin of a derived quantity holds [value, value + step); a code's bin is its code.
	const double binTop = q.code ? 0.0 : step;
	double lo = q.bins.percentile(0.5).value_or(m.min());
	double hi = q.bins.percentile(99.5).value_or(m.max()) + binTop;
	const double bulk = hi - lo;
	lo = std::max(lo - bulk / 10, m.min());
	hi = std::min(hi + bulk / 10, std::max(hi, m.max()));
	double span = hi - lo;
	if (!(span > 0))
		span = std::max(std::fabs(lo) * 0.05, 10 * step);
	// A limit far from the values is named in the title instead of drawn, so that the bars
	// keep their width.
	HistogramRange r;
	for (const auto &[limit, drawn] :
	     { std::pair{ q.lower, &r.lowerLimit }, std::pair{ q.upper, &r.upperLimit } }) {
		if (!limit)
			continue;
		if (*limit >= lo - span / 2 && *limit <= hi + span / 2) {
			*drawn = limit;
			lo = std::min(lo, *limit);
			hi = std::max(hi, *limit);
		} else {
			r.offScale.push_back(*limit);
		}
	}
	if (!(hi > lo)) {
		lo -= span / 2;
		hi += span / 2;
	}
	const double pad = (hi - lo) * 0.04;
	lo -= pad;
	hi += pad;
	const double offset = q.bins.value(0);
	const double width = std::max(1.0, std::ceil((hi - lo) / step / 50)) * step;
	lo = offset + std::floor((lo - offset) / step) * step - (q.code ? step / 2 : 0.0);
	const std::size_t groups =
	        std::max<std::size_t>(1, std::size_t(std::ceil((hi - lo) / width)));
	r.lo = lo;
	r.hi = lo + double(groups) * width;
	r.groups = regroupWithin(q.bins, r.lo, r.hi, groups);
	return r;
}

// JSON ------------------------------------------------------------------

namespace {

// The statistics are of single-precision values, and are written as such: the shortest decimal
// that reads back to the same float, null where there is no finite value. Yields are ratios of
// counts, not such values, and keep a double's digits.
json real(double v)
{
	return std::isfinite(v) ? json(shortestDouble(static_cast<float>(v))) : json();
}

json optional(std::optional<double> v)
{
	return v ? real(*v) : json();
}

json dumpJson(const NamedDump &d)
{
	json j = { { "index", d.index }, { "dump", utf8Text(d.path) } };
	if (!d.detail.empty())
		j["detail"] = utf8Text(d.detail);
	return j;
}

json dumpsJson(const std::vector<NamedDump> &dumps)
{
	json a = json::array();
	for (const NamedDump &d : dumps)
		a.push_back(dumpJson(d));
	return a;
}

const double kPercentiles[] = { 0.1, 0.5, 1, 5, 25, 50, 75, 95, 99, 99.5, 99.9 };

json blocksJson(const LotStats &s)
{
	json blocks = json::object();
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &counts = s.blockVerdicts[std::size_t(b)];
		json v = json::object();
		for (const VerdictInfo &k : kVerdicts)
			v[k.key] = counts[k.verdict];
		const std::uint64_t readable = s.readable();
		blocks[kBlockKeys[b].key] = {
			{ "verdicts", v },
			{ "yield", readable
			                   ? json(double(counts[Verdict::Valid]) / double(readable))
			                   : json() }
		};
	}
	return blocks;
}

json checksJson(const LotStats &s)
{
	json checks = json::object();
	for (const CheckInfo &c : kChecks) {
		json w = json::array();
		for (const auto &e : s.worst[c.id].items()) {
			json d = dumpJson(e.item);
			d["badness"] = real(e.score);
			w.push_back(d);
		}
		json entry = { { "title", c.title } };
		for (const OutcomeInfo &o : kOutcomes)
			entry[o.key] = s.checkOutcomes[c.id][o.outcome];
		entry["worst"] = w;
		checks[c.key] = entry;
	}
	return checks;
}

json quantityJson(const Quantity &q)
{
	const Moments &m = q.moments;
	json p = json::object();
	for (double pc : kPercentiles) {
		char name[16];
		std::snprintf(name, sizeof(name), "p%g", pc);
		p[name] = optional(q.bins.percentile(pc));
	}
	json histogram;
	if (m.count()) {
		const HistogramRange r = histogramRange(q);
		histogram = { { "lo", real(r.lo) },
			      { "hi", real(r.hi) },
			      { "below", r.groups.below },
			      { "above", r.groups.above } };
	}
	return { { "title", q.title },
		 { "unit", q.unit },
		 { "count", m.count() },
		 { "mean", m.count() ? real(m.mean()) : json() },
		 { "stddev", m.count() > 1 ? real(m.stddev()) : json() },
		 { "median", optional(q.bins.percentile(50)) },
		 { "scaled_mad", optional(scaledMad(q.bins)) },
		 { "min", m.count() ? real(m.min()) : json() },
		 { "max", m.count() ? real(m.max()) : json() },
		 { "percentiles", p },
		 { "percentile_step", real(q.bins.step()) },
		 { "outside_bins", q.bins.outside() },
		 { "histogram", histogram },
		 { "lower_limit", optional(q.lower) },
		 { "upper_limit", optional(q.upper) },
		 { "ppk", optional(ppk(q)) } };
}

json repeatsJson(const LotStats &s)
{
	json listed = json::array();
	for (const auto &[id, r] : s.repeats)
		listed.push_back({ { "module_id", moduleIdText(id) },
		                   { "dumps", r.count },
		                   { "first_index", r.firstIndex },
		                   { "later", dumpsJson(r.later) } });
	return { { "ids", s.repeatedIds },
		 { "modules", s.modulesWithRepeatedId },
		 { "listed", listed } };
}

json goldenJson(const LotStats &s)
{
	const LotStats::Golden *major = s.majorityGolden();
	json apart = json::array();
	for (const LotStats::Golden &g : s.goldens)
		if (&g != major)
			for (const NamedDump &d : g.dumps)
				apart.push_back(dumpJson(d));
	for (const NamedDump &d : s.otherGoldens.dumps)
		apart.push_back(dumpJson(d));
	json distinct = json::array();
	for (const LotStats::Golden &g : s.goldens)
		distinct.push_back({ { "codes", goldenText(g.key) }, { "modules", g.count } });
	return { { "modules", s.goldenModules },
		 { "majority", major ? json(goldenText(major->key)) : json() },
		 { "majority_modules", major ? major->count : 0 },
		 { "apart", s.goldenModules - (major ? major->count : 0) },
		 { "distinct", distinct },
		 { "other_distinct_modules", s.otherGoldens.count },
		 { "apart_listed", apart } };
}

json lensShadingJson(const LotStats &s)
{
	json planes = json::array();
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		json plane = json::array();
		for (int i = 0; i < otp::lsc::kPoints; ++i)
			plane.push_back(
			        s.lscModules ? real(s.lscRelativeSum[k][i] / double(s.lscModules))
			                     : json());
		planes.push_back(plane);
	}
	return { { "modules", s.lscModules }, { "planes", planes } };
}

} // namespace

json lotStatsJson(const LotStats &s)
{
	json qs = json::object();
	for (const Quantity &q : s.quantities)
		qs[q.key] = quantityJson(q);
	return { { "inputs", s.dumps },
		 { "judged", s.readable() },
		 { "pass", s.passed },
		 { "fail", s.failed },
		 { "not_a_dump", s.notDumps },
		 { "unreadable", s.unreadable - s.notDumps },
		 { "yield", s.readable() ? json(double(s.passed) / double(s.readable())) : json() },
		 { "not_judged_listed", dumpsJson(s.unreadableDumps) },
		 { "limits", limitsJson(s.limits) },
		 { "blocks", blocksJson(s) },
		 { "checks", checksJson(s) },
		 { "quantities", qs },
		 { "repeated_module_ids", repeatsJson(s) },
		 { "retests", retestsJson(s) },
		 { "golden", goldenJson(s) },
		 { "lens_shading_mean_relative_gain", lensShadingJson(s) },
		 { "capability", capabilityJson(s) },
		 { "acceptance", gateJson(judgeGate(s)) },
		 { "groups", groupsJson(s) },
		 { "manifest", s.manifest.key.empty()
		                       ? json()
		                       : json{ { "joined_by", s.manifest.key },
		                               { "days_from_time", s.manifest.days } } } };
}

std::string lotStatsDocument(const LotStats &s)
{
	nlohmann::ordered_json doc;
	setDocumentHeader(doc, kLotStatsSchema, "velqa-otp");
	const json body = lotStatsJson(s);
	for (const auto &[key, value] : body.items())
		doc[key] = value;
	return jsonText(doc, 2) + "\n";
}

// Text ------------------------------------------------------------------

namespace {

// A verdict's column in the text: as wide as its title, at least nine.
int verdictColumnWidth(const VerdictInfo &v)
{
	return std::max(9, int(std::strlen(v.title)));
}

void blocksText(std::string &out, const LotStats &s)
{
	out += formatText("\nblock yields of the %" PRIu64 " judged dumps\n%-20s", s.readable(),
	                  "block");
	for (const VerdictInfo &k : kVerdicts)
		out += formatText(" %*s", verdictColumnWidth(k), k.title);
	out += formatText(" %8s\n", "yield");
	const std::uint64_t readable = s.readable();
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &v = s.blockVerdicts[std::size_t(b)];
		out += formatText("%-20s", otp::kBlocks[b].name);
		for (const VerdictInfo &k : kVerdicts)
			out += formatText(" %*" PRIu64, verdictColumnWidth(k), v[k.verdict]);
		out += formatText(" %7.2f%%\n",
		                  readable ? 100.0 * double(v[Verdict::Valid]) / double(readable)
		                           : 0.0);
	}
}

void checksText(std::string &out, const LotStats &s)
{
	out += formatText("\n%-50s", "check");
	for (const OutcomeInfo &o : kOutcomes)
		out += formatText(" %9s", o.key);
	out += formatText("\n");
	for (const CheckInfo &c : kChecks) {
		out += formatText("%-50s", c.title);
		for (const OutcomeInfo &o : kOutcomes)
			out += formatText(" %9" PRIu64, s.checkOutcomes[c.id][o.outcome]);
		out += formatText("\n");
	}
}

void quantitiesText(std::string &out, const LotStats &s)
{
	out += formatText("\n%-24s %8s %11s %10s %10s %10s %10s %10s %10s %8s\n", "quantity",
	                  "count", "mean", "std dev", "median", "MAD", "min", "p1", "max", "Ppk");
	for (const Quantity &q : s.quantities) {
		const Moments &m = q.moments;
		if (!m.count()) {
			out += formatText("%-24s %8d\n", q.key.c_str(), 0);
			continue;
		}
		const auto pp = ppk(q);
		char ppkText[16] = "-";
		if (pp && std::isfinite(*pp))
			std::snprintf(ppkText, sizeof(ppkText), "%.2f", *pp);
		out += formatText("%-24s %8" PRIu64
		                  " %11.6g %10.4g %10.6g %10.4g %10.6g %10.6g %10.6g %8s\n",
		                  q.key.c_str(), m.count(), m.mean(), m.stddev(),
		                  q.bins.percentile(50).value_or(0), scaledMad(q.bins).value_or(0),
		                  m.min(), q.bins.percentile(1).value_or(0), m.max(), ppkText);
	}
	out += "MAD: the median absolute deviation x 1.4826 (the standard deviation of normal "
	       "values); Ppk: from the mean and the overall standard deviation\n";
}

void repeatsText(std::string &out, const LotStats &s)
{
	out += formatText("\nrepeated module IDs: %" PRIu64 " IDs shared by %" PRIu64 " modules\n",
	                  s.repeatedIds, s.modulesWithRepeatedId);
	if (s.repeats.empty())
		return;
	out += "  (the statistics keep the first module's row, not its path: that row's \"index\" "
	       "in --csv or --ndjson)\n";
	std::size_t shown = 0;
	for (const auto &[id, r] : s.repeats) {
		if (shown++ == LotStats::kWorst)
			break;
		out += formatText("  %s: %" PRIu64 " modules: the first at row %" PRIu64
		                  ", again %s (row %" PRIu64 ")",
		                  moduleIdText(id).c_str(), r.count, r.firstIndex,
		                  shownText(r.later[0].path).c_str(), r.later[0].index);
		if (r.count > 2)
			out += formatText(" and in %" PRIu64 " more", r.count - 2);
		out += "\n";
	}
}

void goldensText(std::string &out, const LotStats &s)
{
	const LotStats::Golden *major = s.majorityGolden();
	if (!major)
		return;
	out += formatText("\ngolden values: %s in %" PRIu64 " of %" PRIu64 " modules; %" PRIu64
	                  " carry others\n",
	                  goldenText(major->key).c_str(), major->count, s.goldenModules,
	                  s.goldenModules - major->count);
	for (const LotStats::Golden &g : s.goldens)
		if (&g != major)
			out += formatText("  %s: %" PRIu64 " modules, first %s\n",
			                  goldenText(g.key).c_str(), g.count,
			                  shownText(g.dumps[0].path).c_str());
	if (s.otherGoldens.count)
		out += formatText("  %" PRIu64 " modules with yet other golden values\n",
		                  s.otherGoldens.count);
}

void worstText(std::string &out, const LotStats &s)
{
	for (const CheckInfo &c : kChecks) {
		if (s.worst[c.id].items().empty())
			continue;
		out += formatText("\nworst for %s:\n", c.title);
		for (const auto &e : s.worst[c.id].items())
			out += formatText("  %s: %s\n", shownText(e.item.path).c_str(),
			                  shownText(e.item.detail).c_str());
	}
}

// A terminal shows a few; the files list more.
constexpr std::size_t kNotJudgedShown = 20;

void unreadableText(std::string &out, const LotStats &s)
{
	if (!s.unreadable)
		return;
	out += formatText("\nnot judged:\n");
	const std::size_t shown = std::min(s.unreadableDumps.size(), kNotJudgedShown);
	for (std::size_t i = 0; i < shown; ++i)
		out += formatText("  %s: %s\n", shownText(s.unreadableDumps[i].path).c_str(),
		                  shownText(s.unreadableDumps[i].detail).c_str());
	if (s.unreadable > shown)
		out += formatText("  and %" PRIu64
		                  " more (each in --csv or --ndjson, the first %zu "
		                  "in --stats and --html)\n",
		                  s.unreadable - shown, s.unreadableDumps.size());
}

} // namespace

std::string lotStatsText(const LotStats &s)
{
	std::string out;
	out += formatText(
	        "lot: %" PRIu64 " files: %" PRIu64 " dumps judged, %" PRIu64 " pass, %" PRIu64
	        " fail; apart from them %" PRIu64 " not a dump, %" PRIu64 " unreadable\n",
	        s.dumps, s.readable(), s.passed, s.failed, s.notDumps, s.unreadable - s.notDumps);
	if (s.readable())
		out += formatText("yield %.2f %% of the %" PRIu64 " judged dumps\n",
		                  100.0 * double(s.passed) / double(s.readable()), s.readable());
	else
		out += "no yield: no dump was judged\n";
	blocksText(out, s);
	checksText(out, s);
	quantitiesText(out, s);
	repeatsText(out, s);
	out += retestsText(s);
	goldensText(out, s);
	worstText(out, s);
	unreadableText(out, s);
	out += groupsText(s);
	out += capabilityText(s);
	if (const auto gate = judgeGate(s))
		out += gateText(*gate);
	return out;
}

} // namespace velqa::tools
