#include "tools/velqa-otp/lot_limits.h"

#include <cmath>
#include <limits>

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/file_io.h"
#include "tools/common/json_field.h"
#include "tools/common/json_input.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// The limits file is walked field by field, each with its path for the message.
using Node = JsonField;

std::optional<int> count(const Node &n)
{
	const json &j = n.value();
	if (j.is_null())
		return std::nullopt;
	if (!j.is_number_integer() || j.get<long long>() < 0 || j.get<long long>() > 1000000)
		n.fail("must be a whole number from 0 to 1000000, or null");
	return int(j.get<long long>());
}

// {"min": x, "max": y}, either optional and either null.
void readRange(const Node &n, Range &r)
{
	n.members({ "min", "max" }, [&](const std::string &k, const Node &v) {
		(k == "min" ? r.min : r.max) = v.numberOrNull();
	});
	if (r.min && r.max && *r.min > *r.max)
		n.fail("min is above max");
}

const char *const kWbKeys[kWbRatios] = { "rg", "bg", "gbgr" };

json rangeJson(const Range &r)
{
	return { { "min", r.min ? json(*r.min) : json() },
		 { "max", r.max ? json(*r.max) : json() } };
}

json gradesJson(const Grades &g)
{
	return { { "warn", g.warn ? json(*g.warn) : json() },
		 { "fail", g.fail ? json(*g.fail) : json() } };
}

json breachJson(const Breach &b)
{
	return b ? json(outcomeKey(*b)) : json();
}

json deviationsJson(const std::array<std::optional<float>, kWbRatios> &d)
{
	json j = json::object();
	for (int i = 0; i < kWbRatios; ++i)
		j[kWbKeys[i]] =
		        d[std::size_t(i)] ? json(shortestDouble(*d[std::size_t(i)])) : json();
	return j;
}

// "warn" or "fail", or null to leave the check out.
Breach breach(const Node &n)
{
	if (n.isNull())
		return std::nullopt;
	if (n.value().is_string()) {
		const std::string &v = n.value().get_ref<const std::string &>();
		if (v == outcomeKey(Outcome::Warn))
			return Outcome::Warn;
		if (v == outcomeKey(Outcome::Fail))
			return Outcome::Fail;
	}
	n.fail("must be \"warn\", \"fail\" or null");
}

// {"warn": x, "fail": y}, either optional and either null, neither negative.
void grades(const Node &n, Grades &g)
{
	g = {};
	if (n.isNull())
		return;
	n.members({ "warn", "fail" }, [&](const std::string &k, const Node &v) {
		const std::optional<double> limit = v.numberOrNull();
		if (limit && *limit < 0)
			v.fail("must not be negative");
		(k == "warn" ? g.warn : g.fail) = limit;
	});
	if (g.warn && g.fail && *g.warn > *g.fail)
		n.fail("warn is above fail");
}

void deviations(const Node &n, std::array<std::optional<float>, kWbRatios> &d)
{
	n.members({ "rg", "bg", "gbgr" }, [&](const std::string &k, const Node &v) {
		const std::optional<double> limit = v.numberOrNull();
		if (limit && *limit < 0)
			v.fail("must not be negative");
		// The deviation is compared in single precision, as the plug-in compares it.
		if (limit && *limit > double(std::numeric_limits<float>::max()))
			v.fail("cannot be held in single precision, in which the deviation is "
			       "compared");
		if (limit && *limit > 0 && float(*limit) == 0.0f)
			v.fail("rounds to 0 in single precision, in which the deviation is "
			       "compared");
		for (int i = 0; i < kWbRatios; ++i)
			if (k == kWbKeys[i])
				d[std::size_t(i)] =
				        limit ? std::optional<float>(float(*limit)) : std::nullopt;
	});
}

void whiteBalance(const Node &n, Limits &l)
{
	n.members({ "max_deviation", "warn_deviation", "golden_not_positive" },
	          [&](const std::string &k, const Node &v) {
		          if (k == "golden_not_positive")
			          l.wbGoldenNotPositive = breach(v);
		          else
			          deviations(v, k == "max_deviation" ? l.wbDeviation
			                                             : l.wbWarnDeviation);
	          });
}

void autofocus(const Node &n, Limits &l)
{
	n.members({ "stroke", "infinity", "macro", "starting", "macro_beyond_infinity", "clamped" },
	          [&](const std::string &k, const Node &r) {
		          if (k == "macro_beyond_infinity" || k == "clamped") {
			          (k == "clamped" ? l.afClamped : l.afOrder) = breach(r);
			          return;
		          }
		          Range &range = k == "stroke"     ? l.afStroke
		                         : k == "infinity" ? l.afInfinity
		                         : k == "macro"    ? l.afMacro
		                                           : l.afStarting;
		          range = {};
		          if (!r.isNull())
			          readRange(r, range);
	          });
}

void lensShading(const Node &n, Limits &l)
{
	n.members({ "corner_to_centre", "max_non_monotone_steps", "warn_non_monotone_steps",
	            "centre_below_corners", "symmetry", "max_minimum_off_centre", "transposed",
	            "proportion" },
	          [&](const std::string &k, const Node &v) {
		          if (k == "corner_to_centre") {
			          l.lscCornerToCentre = {};
			          if (!v.isNull())
				          readRange(v, l.lscCornerToCentre);
		          } else if (k == "max_non_monotone_steps") {
			          l.lscMaxNonMonotone = count(v);
		          } else if (k == "warn_non_monotone_steps") {
			          l.lscWarnNonMonotone = count(v);
		          } else if (k == "centre_below_corners") {
			          l.lscCentreBelowCorners = breach(v);
		          } else if (k == "transposed") {
			          l.lscTransposed = breach(v);
		          } else if (k == "symmetry") {
			          grades(v, l.lscSymmetry);
		          } else if (k == "proportion") {
			          grades(v, l.lscProportion);
		          } else {
			          l.lscMaxOffCentre = v.numberOrNull();
			          if (l.lscMaxOffCentre && *l.lscMaxOffCentre < 0)
				          v.fail("must not be negative");
		          }
	          });
}

void requiredBlocks(const Node &n, Limits &l)
{
	if (!n.value().is_array())
		n.fail("must be an array of block names");
	l.required.fill(false);
	for (std::size_t i = 0; i < n.value().size(); ++i) {
		const Node item = n.at(i);
		const auto id = item.value().is_string()
		                        ? blockFromKey(item.value().get<std::string>())
		                        : std::nullopt;
		if (!id)
			item.fail(
			        "must name a block: module_info, white_balance, autofocus, "
			        "lens_shading, pdaf, dual_camera_first, aec or dual_camera_second");
		l.required[static_cast<int>(*id)] = true;
	}
}

// A fraction from 0 to 1.
double fraction(const Node &n)
{
	const double v = n.number();
	if (!(v >= 0 && v <= 1))
		n.fail("must be a fraction from 0 to 1");
	return v;
}

std::uint64_t wholeCount(const Node &n)
{
	return std::uint64_t(n.integer(0, 1000000000000LL));
}

// {"quantity key": least index}; which keys have a limit is checked against the lot's
// quantities when the lot starts (checkAcceptance).
void leastIndices(const Node &n, std::map<std::string, double> &out)
{
	n.forEachMember([&](const std::string &k, const Node &v) {
		const double least = v.number();
		if (!std::isfinite(least))
			v.fail("must be a number");
		out[k] = least;
	});
}

void acceptance(const Node &n, Limits &l)
{
	Acceptance a;
	n.members({ "min_yield", "min_block_yield", "min_ppk", "min_cpk", "max_repeated_ids",
	            "max_not_judged" },
	          [&](const std::string &k, const Node &v) {
		          if (k == "min_yield") {
			          a.minYield = fraction(v);
		          } else if (k == "min_block_yield") {
			          v.forEachMember([&](const std::string &block, const Node &y) {
				          const auto id = blockFromKey(block);
				          if (!id)
					          y.fail("is not a block: module_info, "
					                 "white_balance, "
					                 "autofocus, lens_shading, pdaf, "
					                 "dual_camera_first, aec or "
					                 "dual_camera_second");
				          a.minBlockYield[static_cast<int>(*id)] = fraction(y);
			          });
		          } else if (k == "min_ppk" || k == "min_cpk") {
			          leastIndices(v, k == "min_ppk" ? a.minPpk : a.minCpk);
		          } else if (k == "max_repeated_ids") {
			          a.maxRepeatedIds = wholeCount(v);
		          } else {
			          a.maxNotJudged = wholeCount(v);
		          }
	          });
	l.acceptance = a;
}

json acceptanceJson(const Acceptance &a)
{
	json blocks = json::object();
	for (int i = 0; i < otp::kBlockCount; ++i)
		if (a.minBlockYield[std::size_t(i)])
			blocks[kBlockKeys[i].key] = *a.minBlockYield[std::size_t(i)];
	return { { "min_yield", a.minYield ? json(*a.minYield) : json() },
		 { "min_block_yield", blocks },
		 { "min_ppk", a.minPpk },
		 { "min_cpk", a.minCpk },
		 { "max_repeated_ids", a.maxRepeatedIds ? json(*a.maxRepeatedIds) : json() },
		 { "max_not_judged", a.maxNotJudged } };
}

} // namespace

Limits limitsFromJson(const json &j, const std::string &source)
{
	Limits l = Limits::defaults();
	const Node root(j, "", source, "a key of a limits file");
	const auto sections = { "white_balance", "autofocus", "lens_shading", "required_blocks",
		                "acceptance" };
	root.members(sections, [&](const std::string &section, const Node &n) {
		if (section == "acceptance")
			acceptance(n, l);
		else if (section == "white_balance")
			whiteBalance(n, l);
		else if (section == "autofocus")
			autofocus(n, l);
		else if (section == "lens_shading")
			lensShading(n, l);
		else
			requiredBlocks(n, l);
	});
	return l;
}

Limits readLimits(const std::string &path)
{
	const std::vector<std::uint8_t> bytes = readInputFile(path);
	const json j = parseJsonDocument(
	        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path,
	        "");
	return limitsFromJson(j, path);
}

// The limits a module is judged by.
static json judgingLimitsJson(const Limits &l)
{
	json blocks = json::array();
	for (int i = 0; i < otp::kBlockCount; ++i)
		if (l.required[std::size_t(i)])
			blocks.push_back(kBlockKeys[i].key);
	return { { "white_balance",
		   { { "max_deviation", deviationsJson(l.wbDeviation) },
		     { "warn_deviation", deviationsJson(l.wbWarnDeviation) },
		     { "golden_not_positive", breachJson(l.wbGoldenNotPositive) } } },
		 { "autofocus",
		   { { "stroke", rangeJson(l.afStroke) },
		     { "infinity", rangeJson(l.afInfinity) },
		     { "macro", rangeJson(l.afMacro) },
		     { "starting", rangeJson(l.afStarting) },
		     { "macro_beyond_infinity", breachJson(l.afOrder) },
		     { "clamped", breachJson(l.afClamped) } } },
		 { "lens_shading",
		   { { "corner_to_centre", rangeJson(l.lscCornerToCentre) },
		     { "max_non_monotone_steps",
		       l.lscMaxNonMonotone ? json(*l.lscMaxNonMonotone) : json() },
		     { "warn_non_monotone_steps",
		       l.lscWarnNonMonotone ? json(*l.lscWarnNonMonotone) : json() },
		     { "centre_below_corners", breachJson(l.lscCentreBelowCorners) },
		     { "symmetry", gradesJson(l.lscSymmetry) },
		     { "max_minimum_off_centre",
		       l.lscMaxOffCentre ? json(*l.lscMaxOffCentre) : json() },
		     { "transposed", breachJson(l.lscTransposed) },
		     { "proportion", gradesJson(l.lscProportion) } } },
		 { "required_blocks", blocks } };
}

json limitsJson(const Limits &l)
{
	json j = judgingLimitsJson(l);
	if (l.acceptance)
		j["acceptance"] = acceptanceJson(*l.acceptance);
	return j;
}

} // namespace velqa::tools
