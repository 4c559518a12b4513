#include "tools/velqa-otp/lot_capability_writers.h"

#include <cinttypes>
#include <cmath>

#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// As the other statistics of single-precision values: the shortest decimal that reads back to
// the same float. It also keeps the figures of a lot the same to the byte however it was split
// over threads, whose merged moments differ from one pass in the last bits of a double.
json real(double v)
{
	return std::isfinite(v) ? json(shortestDouble(static_cast<float>(v))) : json();
}

json indexJson(const std::optional<CapabilityIndex> &c)
{
	if (!c)
		return json();
	return { { "index", real(c->index) }, { "low", real(c->low) },
		 { "high", real(c->high) },   { "n", c->n },
		 { "sigma", real(c->sigma) }, { "dof", real(c->dof) } };
}

std::string indexText(const std::optional<CapabilityIndex> &c)
{
	if (!c || !std::isfinite(c->index))
		return "-";
	return formatText("%.2f (%.2f to %.2f)", c->index, c->low, c->high);
}

// What Cpk's subgroups are, for people: "production days", "the manifest's days and groups".
std::string subgroupsText(const LotStats &s)
{
	return std::string(s.manifest.days ? "the manifest's days" : "production days") +
	       (s.groupBy.empty() ? "" : " and groups");
}

} // namespace

json capabilityJson(const LotStats &s)
{
	json out = json::object();
	// Every quantity, so that the document has one shape: one without a limit has neither.
	for (const Quantity &q : s.quantities) {
		const Subgroups &g = q.subgroups;
		out[q.key] = { { "one_sided", !(q.lower && q.upper) },
			       { "subgroups", g.entries().size() },
			       { "subgroups_with_spread", g.subgroupsWithSpread() },
			       { "values_left_out_of_subgroups", g.leftOut() },
			       { "ppk", indexJson(g.ppk(q.lower, q.upper)) },
			       { "cpk", indexJson(g.cpk(q.lower, q.upper)) } };
	}
	return out;
}

std::string capabilityText(const LotStats &s)
{
	std::string out =
	        formatText("\ncapability (95 %% intervals, Bissell; Cpk within %s)\n"
	                   "%-24s %8s %9s %-22s %s\n",
	                   subgroupsText(s).c_str(), "quantity", "n", "subgroups", "Ppk", "Cpk");
	for (const Quantity &q : s.quantities) {
		if (!q.limited())
			continue;
		const Subgroups &g = q.subgroups;
		out += formatText("%-24s %8" PRIu64 " %9zu %-22s %s\n", q.key.c_str(),
		                  g.overall().n, g.entries().size(),
		                  indexText(g.ppk(q.lower, q.upper)).c_str(),
		                  indexText(g.cpk(q.lower, q.upper)).c_str());
	}
	return out;
}

std::string capabilityHtml(const LotStats &s)
{
	std::string h = "<h2>Capability</h2>\n<p>Ppk from the overall standard deviation, Cpk from "
	                "the pooled standard deviation within " +
	                htmlEscape(subgroupsText(s)) +
	                "; each with its 95 % interval (Bissell's approximation) and n. None "
	                "below " +
	                std::to_string(kMinCapabilityValues) +
	                " values; no Cpk where no subgroup has two modules.</p>\n<table "
	                "id=\"capability\">\n<tr><th>quantity</th><th>n</th><th>subgroups</th>"
	                "<th>Ppk</th><th>Cpk</th></tr>\n";
	for (const Quantity &q : s.quantities) {
		if (!q.limited())
			continue;
		const Subgroups &g = q.subgroups;
		h += formatText("<tr><td>%s</td><td>%" PRIu64 "</td><td>%zu</td><td>%s</td><td>%s"
		                "</td></tr>\n",
		                htmlEscape(q.key).c_str(), g.overall().n, g.entries().size(),
		                indexText(g.ppk(q.lower, q.upper)).c_str(),
		                indexText(g.cpk(q.lower, q.upper)).c_str());
	}
	return h + "</table>\n";
}

} // namespace velqa::tools
