#include "tools/velqa-otp/lot_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "tools/common/block_keys.h"
#include "tools/common/figure.h"
#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_capability_writers.h"
#include "tools/velqa-otp/lot_retests.h"
#include "tools/velqa-otp/lot_gate.h"
#include "tools/velqa-otp/lot_group_writers.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::tools {

namespace {

// Names and dump text as people read them: control characters as visible escapes.
std::string esc(std::string_view text)
{
	return htmlEscape(shownText(text));
}

std::string percent(std::uint64_t part, std::uint64_t whole)
{
	return whole ? formatText("%.2f %%", 100.0 * double(part) / double(whole)) : "-";
}

std::string number(std::optional<double> v, const char *fmt = "%.6g")
{
	return v && std::isfinite(*v) ? formatText(fmt, *v) : "-";
}

std::string image(const std::string &svg, const std::string &alt)
{
	return "<img alt=\"" + htmlEscape(alt) + "\" src=\"data:image/svg+xml;base64," +
	       base64(svg) + "\">";
}

// The figure over the range the JSON states, the values beyond it counted in the title.
figure::Histogram histogram(const Quantity &q)
{
	const HistogramRange r = histogramRange(q);
	std::string offScale;
	for (double limit : r.offScale)
		offScale += formatText("%s%g", offScale.empty() ? ", limit " : " to ", limit);
	if (r.offScale.size() > 1)
		offScale.replace(0, 8, ", limits ");
	std::string outside;
	if (r.groups.below || r.groups.above)
		outside = formatText("; %" PRIu64 " below and %" PRIu64 " above the range shown",
		                     r.groups.below, r.groups.above);

	figure::Histogram h;
	const auto pp = ppk(q);
	h.title = q.title +
	          (pp && std::isfinite(*pp) ? formatText(", Ppk %.2f", *pp) : std::string()) +
	          offScale + outside;
	h.xLabel = q.title;
	h.unit = q.unit;
	h.lo = r.lo;
	h.hi = r.hi;
	h.counts = r.groups.counts;
	h.lowerLimit = r.lowerLimit;
	h.upperLimit = r.upperLimit;
	// The mean is drawn where it falls within the range; an outlier may take it outside.
	if (q.moments.mean() >= r.lo && q.moments.mean() <= r.hi)
		h.mean = q.moments.mean();
	return h;
}

figure::LinePlot falloffPlot(const LotStats &s)
{
	figure::LinePlot p;
	p.title = formatText("Mean lens-shading fall-off of %" PRIu64 " modules", s.lscModules);
	p.xLabel = "distance from the grid's centre (fraction of the half-width)";
	p.yLabel = "gain over the centre's";
	const Grid &g = s.grid;
	const double n = double(s.lscModules);
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		figure::Series row{ formatText("plane %d, centre row", k), {}, {}, false, k };
		for (int c = 0; c < g.cols; ++c) {
			row.x.push_back((c - (g.cols - 1) / 2.0) / ((g.cols - 1) / 2.0));
			row.y.push_back(s.lscRelativeSum[k][g.at(g.rows / 2, c)] / n);
		}
		figure::Series col{ formatText("plane %d, centre column", k), {}, {}, true, k };
		for (int r = 0; r < g.rows; ++r) {
			col.x.push_back((r - (g.rows - 1) / 2.0) / ((g.rows - 1) / 2.0));
			col.y.push_back(s.lscRelativeSum[k][g.at(r, g.cols / 2)] / n);
		}
		p.series.push_back(std::move(row));
		p.series.push_back(std::move(col));
	}
	return p;
}

std::string dumpCell(const NamedDump &d)
{
	return formatText("<td class=\"n\">%" PRIu64 "</td><td class=\"dump\">", d.index) +
	       esc(d.path) + "</td>";
}

const char *kStyle = R"(
body { font-family: "DejaVu Sans", sans-serif; margin: 2em; color: #222; max-width: 1120px; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.dump { font-family: "DejaVu Sans Mono", monospace; font-size: 0.85em; }
tr.bad td { background: #fdecea; }
.figures { display: flex; flex-wrap: wrap; gap: 8px; }
.figures img { width: 520px; height: 320px; border: 1px solid #eee; }
#falloff img { width: 760px; height: 420px; }
#quantities td:first-child { white-space: nowrap; }
.summary { font-size: 1.1em; }
)";

} // namespace

namespace {

void blockYieldHtml(std::string &h, const LotStats &s)
{
	const std::uint64_t readable = s.readable();
	h += formatText("<h2>Yield per block</h2>\n<p>Of the %" PRIu64
	                " dumps judged; a row is marked when its yield is below %g %%.</p>\n",
	                readable, 100 * kYieldWarning);
	h += "<table id=\"blocks\">\n<tr><th>block</th>";
	for (const VerdictInfo &k : kVerdicts)
		h += std::string("<th>") + k.title + "</th>";
	h += "<th>yield</th></tr>\n";
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &v = s.blockVerdicts[std::size_t(b)];
		const bool low = double(v[Verdict::Valid]) < kYieldWarning * double(readable);
		h += std::string(low ? "<tr class=\"bad\">" : "<tr>") + "<td>" +
		     otp::kBlocks[b].name + "</td>";
		for (const VerdictInfo &k : kVerdicts)
			h += formatText("<td class=\"n\">%" PRIu64 "</td>", v[k.verdict]);
		h += "<td class=\"n\">" + percent(v[Verdict::Valid], readable) + "</td></tr>\n";
	}
	h += "</table>\n";
}

void checksHtml(std::string &h, const LotStats &s)
{
	h += formatText(
	        "<h2>Checks</h2>\n<p>A row is marked when more than %g %% of the modules it "
	        "judged fail it.</p>\n<table id=\"checks\">\n<tr><th>check</th>",
	        100 * (1 - kYieldWarning));
	for (const OutcomeInfo &o : kOutcomes)
		h += std::string("<th>") + o.key + "</th>";
	h += "<th>fail rate</th></tr>\n";
	for (const CheckInfo &c : kChecks) {
		const PerOutcome<std::uint64_t> &o = s.checkOutcomes[c.id];
		const std::uint64_t failed = o[Outcome::Fail];
		const std::uint64_t judged = o[Outcome::Pass] + o[Outcome::Warn] + failed;
		const bool high = double(failed) > (1 - kYieldWarning) * double(judged);
		h += std::string(high ? "<tr class=\"bad\">" : "<tr>") + "<td>" + c.title + "</td>";
		for (const OutcomeInfo &k : kOutcomes)
			h += formatText("<td class=\"n\">%" PRIu64 "</td>", o[k.outcome]);
		h += "<td class=\"n\">" + percent(failed, judged) + "</td></tr>\n";
	}
	h += "</table>\n";
}

void distributionsHtml(std::string &h, const LotStats &s)
{
	h += "<h2>Distributions</h2>\n";
	if (!figure::available()) {
		h += "<p>This build of the tools draws no figures.</p>\n";
	} else {
		h += "<div class=\"figures\" id=\"histograms\">\n";
		for (const Quantity &q : s.quantities)
			if (q.moments.count())
				h += image(figure::renderHistogram(histogram(q),
				                                   figure::Format::Svg),
				           "Histogram of " + q.title) +
				     "\n";
		h += "</div>\n";
		if (s.lscModules) {
			h += "<h2>Lens-shading fall-off</h2>\n<div class=\"figures\" "
			     "id=\"falloff\">";
			h += image(figure::renderLinePlot(falloffPlot(s), figure::Format::Svg, 760,
			                                  420),
			           "Mean lens-shading fall-off");
			h += "</div>\n";
		}
	}
}

void quantitiesHtml(std::string &h, const LotStats &s)
{
	h += "<h2>Quantities</h2>\n<table id=\"quantities\">\n<tr><th>quantity</th><th>unit</th>"
	     "<th>count</th><th>mean</th><th>std dev</th><th>median</th><th>MAD</th><th>min</th>"
	     "<th>p1</th><th>p99</th><th>max</th><th>lower limit</th><th>upper limit</th>"
	     "<th>Ppk</th></tr>\n";
	for (const Quantity &q : s.quantities) {
		const Moments &m = q.moments;
		const bool any = m.count() > 0;
		h += "<tr><td>" + htmlEscape(q.title) + "</td><td>" + htmlEscape(q.unit) + "</td>" +
		     formatText("<td class=\"n\">%" PRIu64 "</td>", m.count());
		for (const std::optional<double> v :
		     { any ? std::optional(m.mean()) : std::nullopt,
		       m.count() > 1 ? std::optional(m.stddev()) : std::nullopt,
		       q.bins.percentile(50), scaledMad(q.bins),
		       any ? std::optional(m.min()) : std::nullopt, q.bins.percentile(1),
		       q.bins.percentile(99), any ? std::optional(m.max()) : std::nullopt, q.lower,
		       q.upper })
			h += "<td class=\"n\">" + number(v) + "</td>";
		h += "<td class=\"n\">" + number(ppk(q), "%.2f") + "</td></tr>\n";
	}
	h += "</table>\n<p>MAD is the median absolute deviation from the median times 1.4826, "
	     "which for normal values is the standard deviation. Ppk is the distance from the "
	     "mean to the nearer limit in units of three overall standard deviations. The "
	     "histograms show the 0.5th to the 99.5th percentile, widened a little and out to a "
	     "near limit, and name the count of values beyond. Percentiles of codes (ratios, "
	     "positions, stroke, centre gains) are "
	     "exact; of deviations to 0.0001, of corner-to-centre ratios to 0.001, of the optical "
	     "centre to 0.01 of a grid step.</p>\n";
}

void worstHtml(std::string &h, const LotStats &s)
{
	h += "<h2>Worst modules per check</h2>\n<p>The " + std::to_string(LotStats::kWorst) +
	     " modules with the highest badness among those that failed or warned on each check: "
	     "the deviation over its limit, the distance past a range in units of the range, a "
	     "count of steps or of bad blocks.</p>\n";
	for (const CheckInfo &c : kChecks) {
		if (s.worst[c.id].items().empty())
			continue;
		h += std::string("<h3>") + c.title + "</h3>\n<table class=\"worst\" id=\"worst_" +
		     c.key +
		     "\">\n<tr><th>row</th><th>dump</th><th>badness</th>"
		     "<th>reason</th></tr>\n";
		for (const auto &e : s.worst[c.id].items())
			h += "<tr>" + dumpCell(e.item) + "<td class=\"n\">" +
			     formatText("%.3g", e.score) + "</td><td>" + esc(e.item.detail) +
			     "</td></tr>\n";
		h += "</table>\n";
	}
}

void repeatedIdsHtml(std::string &h, const LotStats &s)
{
	h += formatText("<h2>Repeated module IDs</h2>\n<p>%" PRIu64 " IDs carried by %" PRIu64
	                " modules.</p>\n",
	                s.repeatedIds, s.modulesWithRepeatedId);
	if (!s.repeats.empty()) {
		h += "<p>Each ID's first module is given by its row (the statistics keep no path "
		     "for it: the row with that \"index\" in the CSV or NDJSON names it), then the "
		     "modules that carry the ID again, the first " +
		     std::to_string(LotStats::kListed) + " with their paths.</p>\n";
		h += "<table id=\"repeats\">\n<tr><th>module ID</th><th>modules</th><th>row</th>"
		     "<th>dump</th></tr>\n";
		std::size_t shown = 0;
		for (const auto &[id, r] : s.repeats) {
			if (shown++ == 50)
				break;
			const std::string head =
			        "<tr><td>" + moduleIdText(id) +
			        formatText("</td><td class=\"n\">%" PRIu64 "</td>", r.count);
			h += head + formatText("<td class=\"n\">%" PRIu64 "</td>", r.firstIndex) +
			     "<td>the first (its path is in that row)</td></tr>\n";
			for (const NamedDump &d : r.later)
				h += head + dumpCell(d) + "</tr>\n";
			if (r.count > 1 + r.later.size())
				h += head + formatText("<td></td><td>and %" PRIu64
				                       " more</td></tr>\n",
				                       r.count - 1 - r.later.size());
		}
		h += "</table>\n";
		if (s.repeats.size() > 50)
			h += formatText("<p>%zu more IDs are not listed.</p>\n",
			                s.repeats.size() - 50);
	}
}

void goldenHtml(std::string &h, const LotStats &s)
{
	const LotStats::Golden *major = s.majorityGolden();
	h += "<h2>Golden values</h2>\n";
	if (major) {
		h += formatText("<p>The lot's golden codes: %s, in %" PRIu64 " of %" PRIu64
		                " modules with a valid white-balance block; %" PRIu64
		                " carry others.</p>\n",
		                goldenText(major->key).c_str(), major->count, s.goldenModules,
		                s.goldenModules - major->count);
		if (major->count != s.goldenModules) {
			h += "<table id=\"golden\">\n<tr><th>row</th><th>dump</th><th>golden "
			     "codes</th></tr>\n";
			for (const LotStats::Golden &g : s.goldens)
				if (&g != major)
					for (const NamedDump &d : g.dumps)
						h += "<tr>" + dumpCell(d) + "<td>" + esc(d.detail) +
						     "</td></tr>\n";
			for (const NamedDump &d : s.otherGoldens.dumps)
				h += "<tr>" + dumpCell(d) + "<td>" + esc(d.detail) + "</td></tr>\n";
			h += "</table>\n";
		}
	} else {
		h += "<p>No module with a valid white-balance block.</p>\n";
	}
}

void unreadableHtml(std::string &h, const LotStats &s)
{
	if (s.unreadable) {
		h += formatText("<h2>Files not judged</h2>\n<p>%" PRIu64 " not dumps, %" PRIu64
		                " that could not be read; counted in no yield.</p>\n",
		                s.notDumps, s.unreadable - s.notDumps);
		h += "<table "
		     "id=\"unreadable\">\n<tr><th>row</th><th>dump</th><th>error</th></tr>\n";
		for (const NamedDump &d : s.unreadableDumps)
			h += "<tr>" + dumpCell(d) + "<td>" + esc(d.detail) + "</td></tr>\n";
		h += "</table>\n";
		if (s.unreadable > s.unreadableDumps.size())
			h += formatText("<p id=\"unreadable_more\">%" PRIu64
			                " more are not listed here; the rows (CSV, NDJSON) hold "
			                "every one.</p>\n",
			                s.unreadable - s.unreadableDumps.size());
	}
}

} // namespace

std::string htmlReport(const LotStats &s)
{
	std::string h;
	h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
	     "<title>Lot report</title>\n<style>";
	h += kStyle;
	h += "</style>\n</head>\n<body>\n<h1>Lot report</h1>\n";
	h += formatText("<p class=\"summary\" id=\"summary\">%" PRIu64 " dumps judged: <b>%" PRIu64
	                "</b> pass, <b>%" PRIu64 "</b> fail. Yield <b>%s</b> of the %" PRIu64
	                " judged. Apart from them: <b>%" PRIu64 "</b> not a dump, <b>%" PRIu64
	                "</b> could not be read (%" PRIu64 " files in all).</p>\n",
	                s.readable(), s.passed, s.failed, percent(s.passed, s.readable()).c_str(),
	                s.readable(), s.notDumps, s.unreadable - s.notDumps, s.dumps);

	if (const auto gate = judgeGate(s))
		h += gateHtml(*gate);
	blockYieldHtml(h, s);
	checksHtml(h, s);
	distributionsHtml(h, s);
	quantitiesHtml(h, s);
	h += capabilityHtml(s);
	h += groupsHtml(s);
	worstHtml(h, s);
	repeatedIdsHtml(h, s);
	h += retestsHtml(s);
	goldenHtml(h, s);
	unreadableHtml(h, s);
	h += "</body>\n</html>\n";
	return h;
}

} // namespace velqa::tools
