#include "tools/velqa-otp/lot_gate.h"

#include <cinttypes>
#include <cmath>

#include "tools/common/block_keys.h"
#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

const Quantity *findQuantity(const LotStats &s, const std::string &key)
{
	for (const Quantity &q : s.quantities)
		if (q.key == key)
			return &q;
	return nullptr;
}

double ratio(std::uint64_t part, std::uint64_t whole)
{
	return whole ? double(part) / double(whole) : 0.0;
}

std::string percentText(double fraction)
{
	return formatText("%.2f %%", 100 * fraction);
}

// Each min_ppk or min_cpk rule against the figure the lot gives.
void indexRules(const LotStats &s, const std::map<std::string, double> &least, bool cpk,
                std::vector<FailedRule> &failed)
{
	const char *name = cpk ? "Cpk" : "Ppk";
	for (const auto &[key, bound] : least) {
		const Quantity *q = findQuantity(s, key);
		if (!q)
			continue; // refused by checkAcceptance before the lot began
		const auto c = cpk ? q->subgroups.cpk(q->lower, q->upper)
		                   : q->subgroups.ppk(q->lower, q->upper);
		if (c && c->index >= bound)
			continue;
		failed.push_back(
		        { cpk ? "min_cpk" : "min_ppk", key, bound,
		          c ? std::optional<double>(c->index) : std::nullopt,
		          c ? formatText("%s of %s is %.3f (n %" PRIu64
		                         ", 95 %% interval %.3f to %.3f), below %g",
		                         name, key.c_str(), c->index, c->n, c->low, c->high, bound)
		            : formatText("%s of %s cannot be given (%" PRIu64
		                         " values%s), so it is not at least %g",
		                         name, key.c_str(), q->subgroups.overall().n,
		                         cpk ? ", or no subgroup of two or more" : "", bound) });
	}
}

} // namespace

void checkAcceptance(const LotStats &s, const std::string &source)
{
	const auto &a = s.limits.acceptance;
	if (!a)
		return;
	for (const auto *rules : { &a->minPpk, &a->minCpk })
		for (const auto &[key, bound] : *rules) {
			const char *rule = rules == &a->minPpk ? "min_ppk" : "min_cpk";
			const Quantity *q = findQuantity(s, key);
			if (!q)
				throw ToolError(source + ": acceptance." + rule + "." +
				                utf8Text(key) + ": is not a quantity of the lot");
			if (!q->limited())
				throw ToolError(source + ": acceptance." + rule + "." + key +
				                ": the quantity has no limit, so no capability");
		}
}

std::optional<GateResult> judgeGate(const LotStats &s)
{
	const auto &a = s.limits.acceptance;
	if (!a)
		return std::nullopt;
	GateResult g{ Decision::Accepted, {} };
	const std::uint64_t judged = s.readable();
	if (s.unreadable > a->maxNotJudged || judged == 0)
		g.failed.push_back(
		        { "max_not_judged", "", double(a->maxNotJudged), double(s.unreadable),
		          judged == 0 ? std::string("no dump could be judged")
		                      : formatText("%" PRIu64 " inputs could not be judged, "
		                                   "more than %" PRIu64,
		                                   s.unreadable, a->maxNotJudged) });
	const double yield = ratio(s.passed, judged);
	if (a->minYield && !(judged && yield >= *a->minYield))
		g.failed.push_back({ "min_yield", "", *a->minYield, yield,
		                     "yield " + percentText(yield) + " of " +
		                             std::to_string(judged) + " judged dumps, below " +
		                             percentText(*a->minYield) });
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const auto &least = a->minBlockYield[std::size_t(b)];
		const double y = ratio(s.blockVerdicts[std::size_t(b)][Verdict::Valid], judged);
		if (least && !(judged && y >= *least))
			g.failed.push_back({ "min_block_yield", kBlockKeys[b].key, *least, y,
			                     std::string(kBlockKeys[b].key) + " valid in " +
			                             percentText(y) + ", below " +
			                             percentText(*least) });
	}
	indexRules(s, a->minPpk, false, g.failed);
	indexRules(s, a->minCpk, true, g.failed);
	if (a->maxRepeatedIds && s.repeatedIds > *a->maxRepeatedIds)
		g.failed.push_back(
		        { "max_repeated_ids", "", double(*a->maxRepeatedIds), double(s.repeatedIds),
		          formatText("%" PRIu64 " module IDs are carried by more than one "
		                     "dump, more than %" PRIu64,
		                     s.repeatedIds, *a->maxRepeatedIds) });
	if (!g.failed.empty())
		g.decision = g.failed.front().rule == "max_not_judged" ? Decision::Unusable
		                                                       : Decision::Rejected;
	return g;
}

int gateExitStatus(const GateResult &g)
{
	switch (g.decision) {
	case Decision::Accepted:
		return kExitOk;
	case Decision::Rejected:
		return kExitFindings;
	case Decision::Unusable:
		break;
	}
	return kExitBadInput;
}

const char *decisionKey(Decision d)
{
	switch (d) {
	case Decision::Accepted:
		return "accepted";
	case Decision::Rejected:
		return "rejected";
	case Decision::Unusable:
		break;
	}
	return "unusable";
}

json gateJson(const std::optional<GateResult> &g)
{
	if (!g)
		return json();
	json failed = json::array();
	for (const FailedRule &r : g->failed)
		failed.push_back(
		        { { "rule", r.rule },
		          { "key", r.key.empty() ? json() : json(r.key) },
		          { "required", r.required },
		          { "actual",
		            r.actual && std::isfinite(*r.actual) ? json(*r.actual) : json() },
		          { "detail", utf8Text(r.detail) } });
	return { { "decision", decisionKey(g->decision) }, { "failed", failed } };
}

std::string gateText(const GateResult &g)
{
	std::string out = formatText("\nacceptance: the lot is %s", decisionKey(g.decision));
	out += g.failed.empty() ? "\n"
	                        : formatText(", %zu %s failed:\n", g.failed.size(),
	                                     g.failed.size() == 1 ? "rule" : "rules");
	for (const FailedRule &r : g.failed)
		out += formatText("  %s%s%s: %s\n", r.rule.c_str(), r.key.empty() ? "" : ".",
		                  r.key.c_str(), r.detail.c_str());
	return out;
}

std::string gateHtml(const GateResult &g)
{
	std::string h = formatText("<h2>Acceptance</h2>\n<p id=\"acceptance\" class=\"%s\">The lot "
	                           "is <b>%s</b>.",
	                           decisionKey(g.decision), decisionKey(g.decision));
	if (g.failed.empty())
		return h + " Every rule holds.</p>\n";
	h += formatText(" %zu %s failed:</p>\n<table id=\"failed_rules\">\n<tr><th>rule</th>"
	                "<th>of</th><th>detail</th></tr>\n",
	                g.failed.size(), g.failed.size() == 1 ? "rule" : "rules");
	for (const FailedRule &r : g.failed)
		h += "<tr><td>" + htmlEscape(r.rule) + "</td><td>" + htmlEscape(utf8Text(r.key)) +
		     "</td><td>" + htmlEscape(utf8Text(r.detail)) + "</td></tr>\n";
	return h + "</table>\n";
}

} // namespace velqa::tools
