#include "tools/velqa-otp/lot_stats.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

using otp::BlockId;

using nlohmann::json;

// ModuleIds ------------------------------------------------------------

namespace {

std::uint64_t mix(std::uint64_t x)
{
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

} // namespace

std::uint64_t ModuleIds::insert(std::uint64_t id, std::uint64_t index)
{
	if (index == 0 || index > UINT32_MAX)
		return 0;
	if ((used_ + 1) * 4 > ids_.size() * 3)
		grow();
	const std::size_t mask = ids_.size() - 1;
	for (std::size_t i = mix(id) & mask;; i = (i + 1) & mask) {
		if (first_[i] == 0) {
			ids_[i] = id;
			first_[i] = std::uint32_t(index);
			++used_;
			return 0;
		}
		if (ids_[i] == id)
			return first_[i];
	}
}

void ModuleIds::grow()
{
	std::vector<std::uint64_t> ids(std::max<std::size_t>(1024, ids_.size() * 2));
	std::vector<std::uint32_t> first(ids.size(), 0);
	const std::size_t mask = ids.size() - 1;
	for (std::size_t j = 0; j < ids_.size(); ++j) {
		if (first_[j] == 0)
			continue;
		std::size_t i = mix(ids_[j]) & mask;
		while (first[i] != 0)
			i = (i + 1) & mask;
		ids[i] = ids_[j];
		first[i] = first_[j];
	}
	ids_.swap(ids);
	first_.swap(first);
}

// LotStats ------------------------------------------------------------

namespace {

enum Q {
	kWbRg,
	kWbBg,
	kWbGbGr,
	kDevRg,
	kDevBg,
	kDevGbGr,
	kAfInfinity,
	kAfMacro,
	kAfStarting,
	kAfStroke,
	kLscCentre0,
	kLscCornerToCentre0 = kLscCentre0 + 4,
	kOpticalX = kLscCornerToCentre0 + 4,
	kOpticalY,
	kQuantityCount
};

constexpr std::size_t kMaxRepeatedIdsListed = 1000;
constexpr std::size_t kMaxGoldens = 32;

// One bin per code; values are codes.
Quantity codeQuantity(std::string key, std::string title, std::string unit, double offset,
                      double step, std::size_t bins)
{
	return { std::move(key),
		 std::move(title),
		 std::move(unit),
		 true,
		 {},
		 {},
		 {},
		 BinnedDistribution(offset, step, bins) };
}

Quantity fineQuantity(std::string key, std::string title, std::string unit, double lo, double step,
                      std::size_t bins)
{
	return { std::move(key),
		 std::move(title),
		 std::move(unit),
		 false,
		 {},
		 {},
		 {},
		 BinnedDistribution(lo, step, bins) };
}

void limit(Quantity &q, const Range &r)
{
	q.lower = r.min;
	q.upper = r.max;
}

} // namespace

LotStats::LotStats(const LotSettings &settings) : grid(settings.grid), limits(settings.limits)
{
	worst.values.fill(TopK<NamedDump>(kWorst));
	// One bin per 16-bit code, at the code's ratio (otp::ratioFromCode, before rounding).
	const double ratio0 = -otp::kRatioCodeOffset / otp::kRatioCodeScale;
	const double ratioStep = 1.0 / otp::kRatioCodeScale;
	const char *ratioKeys[3] = { "rg", "bg", "gbgr" };
	const char *ratioNames[3] = { "r/g", "b/g", "gb/gr" };
	quantities.reserve(kQuantityCount);
	for (int i = 0; i < 3; ++i)
		quantities.push_back(codeQuantity(std::string("wb_") + ratioKeys[i],
		                                  std::string("module ") + ratioNames[i], "ratio",
		                                  ratio0, ratioStep, 65536));
	// Deviations in steps of 0.0001 (0.01 %) from 0 to 2.
	for (int i = 0; i < 3; ++i) {
		quantities.push_back(
		        fineQuantity(std::string("wb_deviation_") + ratioKeys[i],
		                     std::string(ratioNames[i]) + " deviation from golden",
		                     "fraction", 0.0, 1e-4, 20000));
		if (limits.wbDeviation[i])
			quantities.back().upper = double(*limits.wbDeviation[i]);
	}
	const char *afKeys[3] = { "infinity", "macro", "starting" };
	for (int i = 0; i < 3; ++i)
		quantities.push_back(codeQuantity(std::string("af_") + afKeys[i],
		                                  std::string("AF ") + afKeys[i] + " position",
		                                  "DAC code", -32768, 1, 65536));
	limit(quantities[kAfInfinity], limits.afInfinity);
	limit(quantities[kAfMacro], limits.afMacro);
	limit(quantities[kAfStarting], limits.afStarting);
	quantities.push_back(codeQuantity("af_stroke", "AF stroke", "DAC code", -65535, 1, 131071));
	limit(quantities[kAfStroke], limits.afStroke);
	for (int k = 0; k < otp::lsc::kPlanes; ++k)
		quantities.push_back(codeQuantity("lsc_centre_" + std::to_string(k),
		                                  "LSC centre gain, plane " + std::to_string(k),
		                                  "gain code", 0, 1, 65536));
	// Ratios in steps of 0.001 from 0 to 16.
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		quantities.push_back(
		        fineQuantity("lsc_corner_to_centre_" + std::to_string(k),
		                     "LSC corner to centre, plane " + std::to_string(k), "ratio",
		                     0.0, 1e-3, 16000));
		limit(quantities.back(), limits.lscCornerToCentre);
	}
	// Positions in steps of 0.01 of a grid step over the whole grid.
	const double halfX = (grid.cols - 1) / 2.0, halfY = (grid.rows - 1) / 2.0;
	quantities.push_back(fineQuantity("lsc_optical_centre_x",
	                                  "optical centre x, right of centre", "grid columns",
	                                  -halfX, 0.01, std::size_t(std::lround(200 * halfX)) + 1));
	quantities.push_back(fineQuantity("lsc_optical_centre_y", "optical centre y, below centre",
	                                  "grid rows", -halfY, 0.01,
	                                  std::size_t(std::lround(200 * halfY)) + 1));
}

void LotStats::add(const ModuleRow &row)
{
	++dumps;
	if (!row.readable()) {
		++unreadable;
		if (unreadableDumps.size() < kWorst)
			unreadableDumps.push_back({ row.index, row.path, row.error });
		return;
	}
	++(row.pass() ? passed : failed);
	addVerdicts(row);
	const DecodedModule &m = row.result.module;
	if (m.valid(BlockId::ModuleInfo))
		addModuleId(row);
	if (m.valid(BlockId::WhiteBalance))
		addWhiteBalance(row);
	if (m.valid(BlockId::Autofocus))
		addAutofocus(row);
	if (m.valid(BlockId::LensShading))
		addLensShading(row);
}

void LotStats::addVerdicts(const ModuleRow &row)
{
	for (const BlockResult &s : row.result.module.blocks)
		++blockVerdicts[static_cast<std::size_t>(s.id)][s.verdict];
	for (const Finding &f : row.result.findings) {
		++checkOutcomes[f.check][f.outcome];
		if (f.outcome != Outcome::Skip && worst[f.check].wants(f.badness))
			worst[f.check].add(f.badness, { row.index, row.path, f.words });
	}
}

void LotStats::value(int q, double v)
{
	quantities[std::size_t(q)].moments.add(v);
	quantities[std::size_t(q)].bins.addValue(v);
}

void LotStats::code(int q, double v, std::int64_t key)
{
	quantities[std::size_t(q)].moments.add(v);
	quantities[std::size_t(q)].bins.addKey(key);
}

void LotStats::addModuleId(const ModuleRow &row)
{
	const DecodedModule &m = row.result.module;
	const std::uint64_t id = m.moduleId();
	if (const std::uint64_t first = ids_.insert(id, row.index)) {
		auto it = repeats.find(id);
		if (it == repeats.end()) {
			++repeatedIds;
			modulesWithRepeatedId += 2;
			if (repeats.size() < kMaxRepeatedIdsListed)
				it = repeats.emplace(id, Repeat{ first, 1, {} }).first;
		} else {
			++modulesWithRepeatedId;
		}
		if (it != repeats.end()) {
			++it->second.count;
			if (it->second.later.size() < kListed)
				it->second.later.push_back({ row.index, row.path, "" });
		}
	}
}

void LotStats::addWhiteBalance(const ModuleRow &row)
{
	const DecodedModule &m = row.result.module;
	const Measures &x = row.result.measures;
	for (int i = 0; i < kWbRatios; ++i) {
		code(kWbRg + i, m.wbRatios[std::size_t(i)], m.wbCodes[std::size_t(i)]);
		value(kDevRg + i, x.wbDeviation[std::size_t(i)]);
	}
	++goldenModules;
	const auto golden = [&](otp::WbCode c) {
		return std::uint64_t{ m.wbCodes[static_cast<std::size_t>(c)] };
	};
	const std::uint64_t key = (golden(otp::WbCode::GoldenRg) << 32) |
	                          (golden(otp::WbCode::GoldenBg) << 16) |
	                          golden(otp::WbCode::GoldenGbGr);
	auto it = std::find_if(goldens.begin(), goldens.end(),
	                       [&](const Golden &g) { return g.key == key; });
	Golden *g = it != goldens.end() ? &*it : nullptr;
	if (!g && goldens.size() < kMaxGoldens)
		g = &goldens.emplace_back(Golden{ key, 0, {} });
	if (!g)
		g = &otherGoldens;
	++g->count;
	if (g->dumps.size() < kListed)
		g->dumps.push_back({ row.index, row.path, goldenText(key) });
}

void LotStats::addAutofocus(const ModuleRow &row)
{
	const DecodedModule &m = row.result.module;
	const Measures &x = row.result.measures;
	code(kAfInfinity, m.infinity, m.infinity + 32768);
	code(kAfMacro, m.macro, m.macro + 32768);
	code(kAfStarting, m.starting, m.starting + 32768);
	code(kAfStroke, x.stroke, x.stroke + 65535);
}

void LotStats::addLensShading(const ModuleRow &row)
{
	const DecodedModule &m = row.result.module;
	const Measures &x = row.result.measures;
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		code(kLscCentre0 + k, x.lscCentre[std::size_t(k)],
		     std::int64_t(x.lscCentre[std::size_t(k)]));
		value(kLscCornerToCentre0 + k, x.lscCornerToCentre[std::size_t(k)]);
	}
	value(kOpticalX, x.opticalCentre.x);
	value(kOpticalY, x.opticalCentre.y);
	if (std::all_of(x.lscCentre.begin(), x.lscCentre.end(), [](float c) { return c > 0; })) {
		++lscModules;
		for (std::size_t k = 0; k < otp::lsc::kPlanes; ++k)
			for (std::size_t i = 0; i < otp::lsc::kPoints; ++i)
				lscRelativeSum[k][i] +=
				        double(m.lsc[k][i]) / double(x.lscCentre[k]);
	}
}

const LotStats::Golden *LotStats::majorityGolden() const
{
	const Golden *best = nullptr;
	for (const Golden &g : goldens)
		if (!best || g.count > best->count)
			best = &g;
	return best;
}

std::string goldenText(std::uint64_t key)
{
	char text[48];
	std::snprintf(text, sizeof(text), "r/g %u, b/g %u, gb/gr %u", unsigned(key >> 32),
	              unsigned((key >> 16) & 0xffff), unsigned(key & 0xffff));
	return text;
}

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

const double kPercentiles[] = { 0.1, 1, 5, 25, 50, 75, 95, 99, 99.9 };

std::string idText(std::uint64_t id)
{
	char text[20];
	std::snprintf(text, sizeof(text), "%016" PRIx64, id);
	return text;
}

// A verdict's column in the text: as wide as its title, at least nine.
int verdictColumnWidth(const VerdictInfo &v)
{
	return std::max(9, int(std::strlen(v.title)));
}

} // namespace

json LotStats::toJson() const
{
	json blocks = json::object();
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &counts = blockVerdicts[std::size_t(b)];
		json v = json::object();
		for (const VerdictInfo &k : kVerdicts)
			v[k.key] = counts[k.verdict];
		const std::uint64_t readable = dumps - unreadable;
		blocks[kBlockKeys[b].key] = {
			{ "verdicts", v },
			{ "yield", readable
			                   ? json(double(counts[Verdict::Valid]) / double(readable))
			                   : json() }
		};
	}
	json checks = json::object();
	for (const CheckInfo &c : kChecks) {
		json w = json::array();
		for (const auto &e : worst[c.id].items()) {
			json d = dumpJson(e.item);
			d["badness"] = real(e.score);
			w.push_back(d);
		}
		json entry = { { "title", c.title } };
		for (const OutcomeInfo &o : kOutcomes)
			entry[o.key] = checkOutcomes[c.id][o.outcome];
		entry["worst"] = w;
		checks[c.key] = entry;
	}
	json qs = json::object();
	for (const Quantity &q : quantities) {
		const Moments &m = q.moments;
		json p = json::object();
		for (double pc : kPercentiles) {
			char name[16];
			std::snprintf(name, sizeof(name), "p%g", pc);
			p[name] = optional(q.bins.percentile(pc));
		}
		qs[q.key] = { { "title", q.title },
			      { "unit", q.unit },
			      { "count", m.count() },
			      { "mean", m.count() ? real(m.mean()) : json() },
			      { "stddev", m.count() > 1 ? real(m.stddev()) : json() },
			      { "min", m.count() ? real(m.min()) : json() },
			      { "max", m.count() ? real(m.max()) : json() },
			      { "percentiles", p },
			      { "percentile_step", real(q.bins.step()) },
			      { "outside_bins", q.bins.outside() },
			      { "lower_limit", optional(q.lower) },
			      { "upper_limit", optional(q.upper) },
			      { "cpk", optional(cpk(m, q.lower, q.upper)) } };
	}
	json reps = json::array();
	for (const auto &[id, r] : repeats) {
		json later = json::array();
		for (const NamedDump &d : r.later)
			later.push_back(dumpJson(d));
		reps.push_back({ { "module_id", idText(id) },
		                 { "dumps", r.count },
		                 { "first_index", r.firstIndex },
		                 { "later", later } });
	}
	const Golden *major = majorityGolden();
	json apart = json::array();
	for (const Golden &g : goldens)
		if (&g != major)
			for (const NamedDump &d : g.dumps)
				apart.push_back(dumpJson(d));
	for (const NamedDump &d : otherGoldens.dumps)
		apart.push_back(dumpJson(d));
	json distinct = json::array();
	for (const Golden &g : goldens)
		distinct.push_back({ { "codes", goldenText(g.key) }, { "modules", g.count } });

	json lsc = json::array();
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		json plane = json::array();
		for (int i = 0; i < otp::lsc::kPoints; ++i)
			plane.push_back(lscModules ? real(lscRelativeSum[k][i] / double(lscModules))
			                           : json());
		lsc.push_back(plane);
	}

	return { { "dumps", dumps },
		 { "pass", passed },
		 { "fail", failed },
		 { "unreadable", unreadable },
		 { "yield", dumps ? json(double(passed) / double(dumps)) : json() },
		 { "limits", limitsJson(limits) },
		 { "blocks", blocks },
		 { "checks", checks },
		 { "quantities", qs },
		 { "repeated_module_ids",
		   { { "ids", repeatedIds },
		     { "modules", modulesWithRepeatedId },
		     { "listed", reps } } },
		 { "golden",
		   { { "modules", goldenModules },
		     { "majority", major ? json(goldenText(major->key)) : json() },
		     { "majority_modules", major ? major->count : 0 },
		     { "apart", goldenModules - (major ? major->count : 0) },
		     { "distinct", distinct },
		     { "other_distinct_modules", otherGoldens.count },
		     { "apart_listed", apart } } },
		 { "lens_shading_mean_relative_gain",
		   { { "modules", lscModules }, { "planes", lsc } } } };
}

std::string LotStats::text() const
{
	std::string out;
	out += formatText("lot: %" PRIu64 " dumps, %" PRIu64 " pass, %" PRIu64 " fail, %" PRIu64
	                  " unreadable; yield %.2f %%\n",
	                  dumps, passed, failed, unreadable,
	                  dumps ? 100.0 * double(passed) / double(dumps) : 0.0);

	out += formatText("\n%-20s", "block");
	for (const VerdictInfo &k : kVerdicts)
		out += formatText(" %*s", verdictColumnWidth(k), k.title);
	out += formatText(" %8s\n", "yield");
	const std::uint64_t readable = dumps - unreadable;
	for (int b = 0; b < otp::kBlockCount; ++b) {
		const PerVerdict<std::uint64_t> &v = blockVerdicts[std::size_t(b)];
		out += formatText("%-20s", otp::kBlocks[b].name);
		for (const VerdictInfo &k : kVerdicts)
			out += formatText(" %*" PRIu64, verdictColumnWidth(k), v[k.verdict]);
		out += formatText(" %7.2f%%\n",
		                  readable ? 100.0 * double(v[Verdict::Valid]) / double(readable)
		                           : 0.0);
	}

	out += formatText("\n%-50s", "check");
	for (const OutcomeInfo &o : kOutcomes)
		out += formatText(" %9s", o.key);
	out += formatText("\n");
	for (const CheckInfo &c : kChecks) {
		out += formatText("%-50s", c.title);
		for (const OutcomeInfo &o : kOutcomes)
			out += formatText(" %9" PRIu64, checkOutcomes[c.id][o.outcome]);
		out += formatText("\n");
	}

	out += formatText("\n%-24s %8s %11s %10s %10s %10s %10s %10s %8s\n", "quantity", "count",
	                  "mean", "std dev", "min", "p1", "median", "max", "Cpk");
	for (const Quantity &q : quantities) {
		const Moments &m = q.moments;
		if (!m.count()) {
			out += formatText("%-24s %8d\n", q.key.c_str(), 0);
			continue;
		}
		const auto cp = cpk(m, q.lower, q.upper);
		char cpkText[16] = "-";
		if (cp && std::isfinite(*cp))
			std::snprintf(cpkText, sizeof(cpkText), "%.2f", *cp);
		out += formatText("%-24s %8" PRIu64
		                  " %11.6g %10.4g %10.6g %10.6g %10.6g %10.6g %8s\n",
		                  q.key.c_str(), m.count(), m.mean(), m.stddev(), m.min(),
		                  q.bins.percentile(1).value_or(0),
		                  q.bins.percentile(50).value_or(0), m.max(), cpkText);
	}

	out += formatText("\nrepeated module IDs: %" PRIu64 " IDs shared by %" PRIu64 " modules\n",
	                  repeatedIds, modulesWithRepeatedId);
	std::size_t shown = 0;
	for (const auto &[id, r] : repeats) {
		if (shown++ == kWorst)
			break;
		out += formatText("  %s: %" PRIu64 " modules, first at row %" PRIu64
		                  ", again in %s%s\n",
		                  idText(id).c_str(), r.count, r.firstIndex,
		                  r.later[0].path.c_str(), r.count > 2 ? " and more" : "");
	}

	const Golden *major = majorityGolden();
	if (major) {
		out += formatText("\ngolden values: %s in %" PRIu64 " of %" PRIu64
		                  " modules; %" PRIu64 " carry others\n",
		                  goldenText(major->key).c_str(), major->count, goldenModules,
		                  goldenModules - major->count);
		for (const Golden &g : goldens)
			if (&g != major)
				out += formatText("  %s: %" PRIu64 " modules, first %s\n",
				                  goldenText(g.key).c_str(), g.count,
				                  g.dumps[0].path.c_str());
		if (otherGoldens.count)
			out += formatText("  %" PRIu64 " modules with yet other golden values\n",
			                  otherGoldens.count);
	}

	for (const CheckInfo &c : kChecks) {
		if (!checkOutcomes[c.id][Outcome::Fail])
			continue;
		out += formatText("\nworst for %s:\n", c.title);
		for (const auto &e : worst[c.id].items())
			out += formatText("  %s: %s\n", e.item.path.c_str(), e.item.detail.c_str());
	}
	if (unreadable) {
		out += formatText("\nunreadable:\n");
		for (const NamedDump &d : unreadableDumps)
			out += formatText("  %s: %s\n", d.path.c_str(), d.detail.c_str());
	}
	return out;
}

} // namespace velqa::tools
