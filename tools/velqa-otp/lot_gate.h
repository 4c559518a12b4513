#pragma once
// The lot's acceptance gate: the limits file's "acceptance" rules applied to the whole lot's
// statistics, once every dump is in, giving one decision that a line controller can act on
// (the exit status) and every rule that failed.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

enum class Decision { Accepted, Rejected, Unusable };

struct FailedRule {
	std::string rule;             // the key in "acceptance": "min_yield", "min_cpk", ...
	std::string key;              // the block or quantity it names, or ""
	double required;              // the rule's bound
	std::optional<double> actual; // none: the figure does not exist (too few values)
	std::string detail;           // for people
};

struct GateResult {
	Decision decision;
	std::vector<FailedRule> failed;
};

// Refuses rules that cannot be judged in this lot (a min_ppk or min_cpk of a quantity that is
// unknown or has no limit), naming the key; `stats` may be empty. Throws ToolError.
void checkAcceptance(const LotStats &stats, const std::string &source);

// The gate's decision, or none when the limits have no acceptance section. Unusable when more
// dumps could not be judged than max_not_judged allows, or none could; else rejected when any
// rule fails.
std::optional<GateResult> judgeGate(const LotStats &stats);

// 0 accepted, 1 rejected, 2 unusable input.
int gateExitStatus(const GateResult &gate);

const char *decisionKey(Decision d);
// The decision and every failed rule, for the statistics' "acceptance" (null without a gate).
nlohmann::json gateJson(const std::optional<GateResult> &gate);
// The same for people: a paragraph of the text, and a section of the HTML report.
std::string gateText(const GateResult &gate);
std::string gateHtml(const GateResult &gate);

} // namespace velqa::tools
