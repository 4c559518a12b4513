#include "tools/velqa-otp/lot_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "otp/decode.h"

namespace velqa::tools {

using otp::BlockId;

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
		notDumps += row.notADump;
		if (unreadableDumps.size() < kListedUnreadable)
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
		// Only what went wrong is worst: a passing module is no example of a fault.
		if ((f.outcome == Outcome::Fail || f.outcome == Outcome::Warn) &&
		    worst[f.check].wants(f.badness))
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

} // namespace velqa::tools
