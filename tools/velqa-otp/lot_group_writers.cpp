#include "tools/velqa-otp/lot_group_writers.h"

#include <cinttypes>
#include <cmath>

#include "tools/common/block_keys.h"
#include "tools/common/figure.h"
#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// The groups in the order the outputs list them: those kept by key, then the pooled one when
// it holds dumps. `number` counts from 1, as the figures' axis does.
template <typename F> void forEachGroup(const LotStats &s, F f)
{
	std::size_t number = 0;
	for (const LotGroup &g : s.groups.groups())
		f(++number, g, false);
	if (s.groups.pooled().dumps)
		f(++number, s.groups.pooled(), true);
}

std::string groupName(const LotGroup &g, bool pooled)
{
	if (pooled)
		return LotGroups::kPooledName;
	std::string name;
	for (const std::string &part : groupKeyParts(g.key))
		name += (name.empty() ? "" : " / ") + part;
	return name;
}

json real(double v)
{
	return std::isfinite(v) ? json(shortestDouble(static_cast<float>(v))) : json();
}

json fraction(std::uint64_t part, std::uint64_t whole)
{
	return whole ? json(double(part) / double(whole)) : json();
}

std::optional<double> percentile(const Quantity &lot, const GroupQuantity &q, double p)
{
	const auto bin = q.bins.percentileBin(p);
	return bin ? std::optional(groupBinValue(lot, *bin)) : std::nullopt;
}

json quantityJson(const Quantity &lot, const GroupQuantity &q)
{
	const Moments &m = q.moments;
	json bins = json::array();
	for (const auto &[bin, count] : q.bins.bins())
		bins.push_back({ real(groupBinValue(lot, bin)), count });
	const auto opt = [](std::optional<double> v) { return v ? real(*v) : json(); };
	return { { "count", m.count() },
		 { "mean", m.count() ? real(m.mean()) : json() },
		 { "stddev", m.count() > 1 ? real(m.stddev()) : json() },
		 { "min", m.count() ? real(m.min()) : json() },
		 { "max", m.count() ? real(m.max()) : json() },
		 { "p25", opt(percentile(lot, q, 25)) },
		 { "median", opt(percentile(lot, q, 50)) },
		 { "p75", opt(percentile(lot, q, 75)) },
		 { "bin_width", real(lot.bins.step() * kGroupBinFactor) },
		 { "bins", bins } };
}

json groupJson(const LotStats &s, const LotGroup &g, bool pooled)
{
	json key = json::object();
	if (!pooled) {
		const std::vector<std::string> parts = groupKeyParts(g.key);
		for (std::size_t i = 0; i < parts.size() && i < s.groupBy.size(); ++i)
			key[s.groupBy[i]] = utf8Text(parts[i]);
	}
	json blocks = json::object();
	for (int b = 0; b < otp::kBlockCount; ++b) {
		json v = json::object();
		for (const VerdictInfo &k : kVerdicts)
			v[k.key] = g.blockVerdicts[std::size_t(b)][k.verdict];
		blocks[kBlockKeys[b].key] = v;
	}
	json checks = json::object();
	for (const CheckInfo &c : kChecks) {
		json o = json::object();
		for (const OutcomeInfo &k : kOutcomes)
			o[k.key] = g.checkOutcomes[c.id][k.outcome];
		checks[c.key] = o;
	}
	json quantities = json::object();
	for (std::size_t q = 0; q < s.quantities.size() && q < g.quantities.size(); ++q)
		quantities[s.quantities[q].key] = quantityJson(s.quantities[q], g.quantities[q]);
	return { { "name", utf8Text(groupName(g, pooled)) },
		 { "key", pooled ? json() : key },
		 { "pooled", pooled },
		 { "inputs", g.dumps },
		 { "judged", g.readable() },
		 { "pass", g.passed },
		 { "fail", g.failed },
		 { "yield", fraction(g.passed, g.readable()) },
		 { "blocks", blocks },
		 { "checks", checks },
		 { "quantities", quantities } };
}

} // namespace

json groupsJson(const LotStats &s)
{
	if (s.groupBy.empty())
		return json();
	json list = json::array();
	forEachGroup(s, [&](std::size_t, const LotGroup &g, bool pooled) {
		list.push_back(groupJson(s, g, pooled));
	});
	return { { "by", s.groupBy },
		 { "bound", LotGroups::kMaxGroups },
		 { "kept", s.groups.groups().size() },
		 { "pooled_inputs", s.groups.pooled().dumps },
		 { "bin_factor", kGroupBinFactor },
		 { "list", list } };
}

namespace {

// The quantities the text's table and the HTML's figures show per group.
constexpr const char *kShown[] = { "wb_rg", "wb_bg", "wb_gbgr" };

const Quantity *quantityOf(const LotStats &s, const char *key, std::size_t &index)
{
	for (std::size_t q = 0; q < s.quantities.size(); ++q)
		if (s.quantities[q].key == key) {
			index = q;
			return &s.quantities[q];
		}
	return nullptr;
}

std::string boundWords(const LotStats &s)
{
	std::string w =
	        formatText("%zu groups by %s (at most %zu kept apart", s.groups.groups().size(),
	                   shownText(groupByText(s.groupBy)).c_str(), LotGroups::kMaxGroups);
	if (s.groups.pooled().dumps)
		w += formatText("; the %" PRIu64 " dumps of the groups past them pooled as \"%s\"",
		                s.groups.pooled().dumps, LotGroups::kPooledName);
	else
		w += "; none pooled";
	return w + ")";
}

// The blocks of a group that are not valid, as "white_balance 3, autofocus 1"; "-" for none.
std::string blockFaults(const LotGroup &g)
{
	std::string t;
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &v = g.blockVerdicts[std::size_t(b)];
		std::uint64_t bad = 0;
		for (const VerdictInfo &k : kVerdicts)
			if (k.verdict != Verdict::Valid)
				bad += v[k.verdict];
		if (bad)
			t += formatText("%s%s %" PRIu64, t.empty() ? "" : ", ", kBlockKeys[b].key, bad);
	}
	return t.empty() ? "-" : t;
}

} // namespace

std::string groupsText(const LotStats &s)
{
	if (s.groupBy.empty())
		return "";
	std::string out = "\n" + boundWords(s) + "\n";
	out += formatText("%4s %-32s %8s %8s %8s", "#", "group", "inputs", "judged", "yield");
	for (const char *key : kShown)
		out += formatText(" %12s", (std::string(key) + " mean").c_str());
	out += "  blocks not valid\n";
	forEachGroup(s, [&](std::size_t n, const LotGroup &g, bool pooled) {
		out += formatText("%4zu %-32s %8" PRIu64 " %8" PRIu64 " %7s", n,
		                  shownText(groupName(g, pooled)).c_str(), g.dumps, g.readable(),
		                  g.readable() ? formatText("%.2f%%", 100.0 * double(g.passed) /
		                                                              double(g.readable()))
		                                         .c_str()
		                               : "-");
		for (const char *key : kShown) {
			std::size_t q = 0;
			const Moments *m = quantityOf(s, key, q) && q < g.quantities.size()
			                           ? &g.quantities[q].moments
			                           : nullptr;
			out += m && m->count() ? formatText(" %12.6g", m->mean())
			                       : formatText(" %12s", "-");
		}
		out += "  " + blockFaults(g) + "\n";
	});
	return out;
}

namespace {

figure::BoxPlot boxPlot(const LotStats &s, std::size_t q)
{
	const Quantity &lot = s.quantities[q];
	figure::BoxPlot p;
	p.title = lot.title + " by group";
	p.yLabel = lot.title;
	p.unit = lot.unit;
	p.xLabel = "group (# of the table)";
	p.lowerLimit = lot.lower;
	p.upperLimit = lot.upper;
	forEachGroup(s, [&](std::size_t, const LotGroup &g, bool) {
		figure::Box b;
		if (q < g.quantities.size() && g.quantities[q].moments.count()) {
			const GroupQuantity &x = g.quantities[q];
			// A bin's values are drawn at its middle.
			const double mid = lot.bins.step() * (kGroupBinFactor - (lot.code ? 1 : 0)) / 2;
			const auto at = [&](double pc) { return *percentile(lot, x, pc) + mid; };
			b = { at(1), at(25), at(50), at(75), at(99), x.moments.mean() };
		} else {
			b = { NAN, NAN, NAN, NAN, NAN, NAN };
		}
		p.boxes.push_back(b);
	});
	return p;
}

} // namespace

std::string groupsHtml(const LotStats &s)
{
	if (s.groupBy.empty())
		return "";
	std::string h = "<h2>Groups</h2>\n<p>" + htmlEscape(boundWords(s)) +
	                ". Each group's percentiles are of bins " +
	                std::to_string(kGroupBinFactor) +
	                " times the lot's.</p>\n<table id=\"groups\">\n<tr><th>#</th><th>group</th>"
	                "<th>inputs</th><th>judged</th><th>pass</th><th>fail</th><th>yield</th>";
	for (const char *key : kShown)
		h += formatText("<th>%s mean</th>", key);
	h += "<th>blocks not valid</th></tr>\n";
	forEachGroup(s, [&](std::size_t n, const LotGroup &g, bool pooled) {
		h += formatText("<tr><td>%zu</td><td>%s</td><td>%" PRIu64 "</td><td>%" PRIu64
		                "</td><td>%" PRIu64 "</td><td>%" PRIu64 "</td><td>%s</td>",
		                n, htmlEscape(shownText(groupName(g, pooled))).c_str(), g.dumps,
		                g.readable(), g.passed, g.failed,
		                g.readable() ? formatText("%.2f %%", 100.0 * double(g.passed) /
		                                                             double(g.readable()))
		                                       .c_str()
		                             : "-");
		for (const char *key : kShown) {
			std::size_t q = 0;
			const Moments *m = quantityOf(s, key, q) && q < g.quantities.size()
			                           ? &g.quantities[q].moments
			                           : nullptr;
			h += m && m->count() ? formatText("<td>%.6g</td>", m->mean()) : "<td>-</td>";
		}
		h += "<td>" + htmlEscape(blockFaults(g)) + "</td></tr>\n";
	});
	h += "</table>\n";
	if (!figure::available())
		return h;
	h += "<p>Boxes from the first to the third quartile, a line at the median, whiskers to "
	     "the 1st and 99th percentiles, a dot at the mean; limits dashed.</p>\n<div "
	     "class=\"figures\" id=\"group-figures\">\n";
	for (const char *key : { "wb_rg", "wb_bg", "wb_gbgr", "wb_deviation_rg",
	                         "wb_deviation_bg", "wb_deviation_gbgr" }) {
		std::size_t q = 0;
		if (!quantityOf(s, key, q) || !s.quantities[q].moments.count())
			continue;
		const figure::BoxPlot p = boxPlot(s, q);
		h += "<img alt=\"" + htmlEscape(p.title) + "\" src=\"data:image/svg+xml;base64," +
		     base64(figure::renderBoxPlot(p, figure::Format::Svg)) + "\">\n";
	}
	return h + "</div>\n";
}

} // namespace velqa::tools
