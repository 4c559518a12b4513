#include "tools/velqa-otp/lot_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_limits.h"

#include "otp/decode.h"

namespace velqa::tools {

using otp::BlockId;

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

// Keeps `d` among the first `k` of `list` by index.
void keepFirst(std::vector<NamedDump> &list, const NamedDump &d, std::size_t k)
{
	if (list.size() == k && (k == 0 || d.index > list.back().index))
		return;
	auto it = std::upper_bound(list.begin(), list.end(), d.index,
	                           [](std::uint64_t i, const NamedDump &e) { return i < e.index; });
	list.insert(it, d);
	if (list.size() > k)
		list.pop_back();
}

void keepFirst(std::vector<NamedDump> &list, const std::vector<NamedDump> &more, std::size_t k)
{
	for (const NamedDump &d : more)
		keepFirst(list, d, k);
}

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
		 BinnedDistribution(offset, step, bins),
		 {} };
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
		 BinnedDistribution(lo, step, bins),
		 {} };
}

void limit(Quantity &q, const Range &r)
{
	q.lower = r.min;
	q.upper = r.max;
}

} // namespace

LotStats::LotStats(const LotSettings &settings)
    : grid(settings.grid), limits(settings.limits), groupBy(settings.groupBy),
      manifest(manifestUseOf(settings.manifest))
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

std::uint64_t subgroupKey(const ModuleRow &row, bool manifestDays)
{
	if (manifestDays) {
		const std::optional<ManifestTime> t = row.provenance.time();
		return t ? manifestDayKey(t->day) : kNoDay;
	}
	const DecodedModule &m = row.result.module;
	return m.valid(BlockId::ModuleInfo)
	               ? std::uint64_t(m.date[0]) << 16 | std::uint64_t(m.date[1]) << 8 | m.date[2]
	               : kNoDay;
}

ManifestUse manifestUseOf(const Manifest *manifest)
{
	if (!manifest)
		return {};
	return { manifest->key() == ManifestKey::Path ? "path" : "module_id", manifest->hasTime() };
}

std::string manifestUseText(const ManifestUse &use)
{
	if (use.key.empty())
		return "no --manifest";
	return "--manifest joined by " + use.key +
	       (use.days ? ", days from its time column" : ", days from the production dates");
}

void LotStats::add(const ModuleRow &row)
{
	addJudgement(row);
	addModuleId(row);
}

void LotStats::addJudgement(const ModuleRow &row)
{
	++dumps;
	group_ = nullptr;
	std::string groupKey;
	if (!groupBy.empty()) {
		groupKey = groupKeyOf(groupBy, row);
		group_ = &groups.at(groupKey, quantities.size());
		++group_->dumps;
	}
	if (!row.readable()) {
		++unreadable;
		if (group_)
			++group_->unreadable;
		notDumps += row.notADump;
		keepFirst(unreadableDumps, { row.index, row.path, row.error }, kListedUnreadable);
		group_ = nullptr;
		return;
	}
	++(row.pass() ? passed : failed);
	addVerdicts(row);
	const DecodedModule &m = row.result.module;
	subgroup_ = subgroupKey(row, manifest.days);
	if (group_) {
		++(row.pass() ? group_->passed : group_->failed);
		for (const BlockResult &s : m.blocks)
			++group_->blockVerdicts[static_cast<std::size_t>(s.id)][s.verdict];
		for (const Finding &f : row.result.findings)
			++group_->checkOutcomes[f.check][f.outcome];
		subgroup_ = groupSubgroup(subgroup_, groupKey);
	}
	if (m.valid(BlockId::WhiteBalance))
		addWhiteBalance(row);
	if (m.valid(BlockId::Autofocus))
		addAutofocus(row);
	if (m.valid(BlockId::LensShading))
		addLensShading(row);
	group_ = nullptr;
}

void LotStats::addVerdicts(const ModuleRow &row)
{
	for (const BlockResult &s : row.result.module.blocks)
		++blockVerdicts[static_cast<std::size_t>(s.id)][s.verdict];
	for (const Finding &f : row.result.findings) {
		++checkOutcomes[f.check][f.outcome];
		// Only what went wrong is worst: a passing module is no example of a fault.
		if ((f.outcome == Outcome::Fail || f.outcome == Outcome::Warn) &&
		    worst[f.check].wants(f.badness, row.index))
			worst[f.check].add(f.badness, row.index, { row.index, row.path, f.words });
	}
}

void LotStats::value(int q, double v)
{
	Quantity &x = quantities[std::size_t(q)];
	x.moments.add(v);
	const std::size_t lotKey = x.bins.addValue(v);
	if (x.limited())
		x.subgroups.add(subgroup_, v);
	if (group_) {
		GroupQuantity &g = group_->quantities[std::size_t(q)];
		g.moments.add(v);
		g.bins.add(groupBinOfKey(lotKey));
	}
}

void LotStats::code(int q, double v, std::int64_t key)
{
	Quantity &x = quantities[std::size_t(q)];
	x.moments.add(v);
	const std::size_t lotKey = x.bins.addKey(key);
	if (x.limited())
		x.subgroups.add(subgroup_, v);
	if (group_) {
		GroupQuantity &g = group_->quantities[std::size_t(q)];
		g.moments.add(v);
		g.bins.add(groupBinOfKey(lotKey));
	}
}

void LotStats::Holders::add(std::uint32_t i)
{
	++count;
	auto end = index.begin() + n;
	auto at = std::upper_bound(index.begin(), end, i);
	if (at == index.end())
		return;
	if (n < index.size())
		++n;
	std::copy_backward(at, index.begin() + n - 1, index.begin() + n);
	*at = i;
}

void LotStats::Holders::merge(const Holders &o)
{
	const std::uint64_t total = count + o.count;
	for (std::size_t j = 0; j < o.n; ++j)
		add(o.index[j]);
	count = total;
}

void LotStats::addModuleId(const ModuleRow &row)
{
	addModuleId(RowId::of(row, sightingOf(row)), row.path);
}

void LotStats::prefetchModuleIds(std::span<const std::uint64_t> ids) const
{
	for (const std::uint64_t id : ids)
		ids_.prefetchSlot(id);
	for (const std::uint64_t id : ids)
		ids_.prefetchRecord(id);
}

void LotStats::addModuleId(const RowId &row, std::string_view path)
{
	if (!row.hasId || row.index == 0 || row.index > UINT32_MAX) {
		ids_.withoutId += row.readable;
		return;
	}
	const std::uint64_t id = row.id;
	const auto index = std::uint32_t(row.index);
	std::uint32_t *first = ids_.find(id);
	if (!first) {
		ids_.insertNew(id, index, row.sighting);
		return;
	}
	const std::uint32_t was = *first;
	ids_.sight(id, row.sighting);
	auto [it, fresh] = held_.try_emplace(id);
	Holders &h = it->second;
	if (fresh) {
		h.add(was);
		++repeatedIds;
		++modulesWithRepeatedId;
	}
	h.add(index);
	++modulesWithRepeatedId;
	*first = h.index[0];
	listRepeat(id, h, { { row.index, std::string(path), "" } });
}

void LotStats::listRepeat(std::uint64_t id, const Holders &h, const std::vector<NamedDump> &named)
{
	auto listed = repeats.find(id);
	if (listed == repeats.end()) {
		// Among the first found: the kRepeatedIdsListed smallest second holders. In index
		// order every new repeat comes after the listed ones, so this only fills the list.
		if (repeats.size() == kRepeatedIdsListed) {
			if (h.index[1] > listedSecondMax_)
				return;
			auto last = std::max_element(
			        repeats.begin(), repeats.end(), [](const auto &a, const auto &b) {
				        return a.second.later[0].index < b.second.later[0].index;
			        });
			if (last->second.later[0].index < h.index[1])
				return;
			repeats.erase(last);
		}
		listed = repeats.emplace(id, Repeat{ 0, 0, {} }).first;
		listedSecondMax_ = std::max<std::uint64_t>(listedSecondMax_, h.index[1]);
	}
	Repeat &r = listed->second;
	std::vector<NamedDump> later;
	for (std::size_t j = 1; j < h.n; ++j) {
		const std::uint64_t i = h.index[j];
		NamedDump d{ i, "", "" };
		for (const std::vector<NamedDump> *from : { &named, &std::as_const(r.later) })
			for (const NamedDump &k : *from)
				if (k.index == i && d.path.empty())
					d.path = k.path;
		later.push_back(std::move(d));
	}
	r = Repeat{ h.index[0], h.count, std::move(later) };
}

void LotStats::recountRepeats()
{
	repeatedIds = held_.size();
	modulesWithRepeatedId = 0;
	for (const auto &[id, h] : held_)
		modulesWithRepeatedId += h.count;
}

void LotStats::relistRepeats(const std::map<std::uint64_t, Repeat> &named)
{
	// The kRepeatedIdsListed smallest second holders, each named with the paths either side
	// held.
	std::vector<std::pair<std::uint32_t, std::uint64_t>> order; // second holder, ID
	order.reserve(held_.size());
	for (const auto &[id, h] : held_)
		order.push_back({ h.index[1], id });
	const std::size_t n = std::min(order.size(), kRepeatedIdsListed);
	std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(n), order.end());
	std::map<std::uint64_t, Repeat> old;
	old.swap(repeats);
	for (std::size_t j = 0; j < n; ++j) {
		const std::uint64_t id = order[j].second;
		std::vector<NamedDump> paths;
		for (const std::map<std::uint64_t, Repeat> *from : { &std::as_const(old), &named })
			if (auto it = from->find(id); it != from->end())
				paths.insert(paths.end(), it->second.later.begin(),
				             it->second.later.end());
		repeats.emplace(id, Repeat{ 0, 0, {} });
		listRepeat(id, held_.at(id), paths);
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
	const auto golden = [&](otp::WbCode c) {
		return std::uint64_t{ m.wbCodes[static_cast<std::size_t>(c)] };
	};
	const std::uint64_t key = (golden(otp::WbCode::GoldenRg) << 32) |
	                          (golden(otp::WbCode::GoldenBg) << 16) |
	                          golden(otp::WbCode::GoldenGbGr);
	// A triple whose first dumps are listed already counts one more: the dump, later than
	// those, would not be listed (the name and text it would be listed with not made).
	const auto it =
	        std::lower_bound(goldens.begin(), goldens.end(), key,
	                         [](const Golden &g, std::uint64_t k) { return g.key < k; });
	if (it != goldens.end() && it->key == key && it->dumps.size() == kListed &&
	    row.index > it->dumps.back().index) {
		++it->count;
		++goldenModules;
		return;
	}
	addGolden(key, 1, { { row.index, row.path, goldenText(key) } });
}

void LotStats::addGolden(std::uint64_t key, std::uint64_t count,
                         const std::vector<NamedDump> &dumps)
{
	goldenModules += count;
	auto it = std::lower_bound(goldens.begin(), goldens.end(), key,
	                           [](const Golden &g, std::uint64_t k) { return g.key < k; });
	if (it != goldens.end() && it->key == key) {
		it->count += count;
		keepFirst(it->dumps, dumps, kListed);
		return;
	}
	if (goldens.size() == kGoldensKept && it == goldens.end()) {
		otherGoldens.count += count;
		keepFirst(otherGoldens.dumps, dumps, kListed);
		return;
	}
	it = goldens.insert(it, Golden{ key, count, {} });
	keepFirst(it->dumps, dumps, kListed);
	if (goldens.size() > kGoldensKept) {
		otherGoldens.count += goldens.back().count;
		keepFirst(otherGoldens.dumps, goldens.back().dumps, kListed);
		goldens.pop_back();
	}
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

namespace {

// The setting two aggregates differ in, for the message; empty when they agree.
std::string settingsDifference(const LotStats &a, const LotStats &b)
{
	if (a.groupBy != b.groupBy)
		return "--group-by (" + (a.groupBy.empty() ? "none" : groupByText(a.groupBy)) +
		       " and " + (b.groupBy.empty() ? "none" : groupByText(b.groupBy)) + ")";
	if (a.manifest != b.manifest)
		return "the manifests (" + manifestUseText(a.manifest) + " and " +
		       manifestUseText(b.manifest) + ")";
	if (gridName(a.grid) != gridName(b.grid))
		return "the grid (" + gridName(a.grid) + " and " + gridName(b.grid) + ")";
	const nlohmann::json la = limitsJson(a.limits).flatten(),
	                     lb = limitsJson(b.limits).flatten();
	if (la == lb)
		return "";
	std::string keys;
	for (const auto &[key, value] : la.items())
		if (!lb.contains(key) || lb.at(key) != value)
			keys += (keys.empty() ? "" : ", ") + key;
	for (const auto &[key, value] : lb.items())
		if (!la.contains(key))
			keys += (keys.empty() ? "" : ", ") + key;
	return "the limits (" + keys + ")";
}

} // namespace

void LotStats::merge(const LotStats &o)
{
	if (const std::string what = settingsDifference(*this, o); !what.empty())
		throw ToolError("lot statistics made with different settings cannot be merged: " +
		                what + " differ");
	origins.insert(origins.end(), o.origins.begin(), o.origins.end());
	dumps += o.dumps;
	unreadable += o.unreadable;
	passed += o.passed;
	failed += o.failed;
	notDumps += o.notDumps;
	keepFirst(unreadableDumps, o.unreadableDumps, kListedUnreadable);
	for (std::size_t b = 0; b < blockVerdicts.size(); ++b)
		for (std::size_t v = 0; v < blockVerdicts[b].values.size(); ++v)
			blockVerdicts[b].values[v] += o.blockVerdicts[b].values[v];
	for (std::size_t c = 0; c < checkOutcomes.values.size(); ++c)
		for (std::size_t k = 0; k < checkOutcomes.values[c].values.size(); ++k)
			checkOutcomes.values[c].values[k] += o.checkOutcomes.values[c].values[k];
	for (std::size_t q = 0; q < quantities.size(); ++q) {
		quantities[q].moments.merge(o.quantities[q].moments);
		quantities[q].bins.merge(o.quantities[q].bins);
		quantities[q].subgroups.merge(o.quantities[q].subgroups);
	}
	for (std::size_t c = 0; c < worst.values.size(); ++c)
		worst.values[c].merge(o.worst.values[c]);

	if (o.ids_.size()) {
		o.ids_.forEach([&](std::uint64_t id, std::uint32_t first) {
			Holders theirs;
			if (auto it = o.held_.find(id); it != o.held_.end())
				theirs = it->second;
			else
				theirs.add(first);
			std::uint32_t *mine = ids_.find(id);
			if (!mine) {
				ids_.insertNew(id, first);
				ids_.sightAll(id, o.ids_);
				if (theirs.count > 1)
					held_.emplace(id, theirs);
				return;
			}
			const std::uint32_t was = *mine;
			ids_.sightAll(id, o.ids_);
			auto [it, fresh] = held_.try_emplace(id);
			if (fresh)
				it->second.add(was);
			it->second.merge(theirs);
			*mine = it->second.index[0];
		});
		recountRepeats();
		relistRepeats(o.repeats);
	}
	ids_.dumps += o.ids_.dumps;
	ids_.withoutId += o.ids_.withoutId;

	for (const Golden &g : o.goldens)
		addGolden(g.key, g.count, g.dumps);
	goldenModules += o.otherGoldens.count;
	otherGoldens.count += o.otherGoldens.count;
	keepFirst(otherGoldens.dumps, o.otherGoldens.dumps, kListed);

	for (std::size_t k = 0; k < lscRelativeSum.size(); ++k)
		for (std::size_t i = 0; i < lscRelativeSum[k].size(); ++i)
			lscRelativeSum[k][i] += o.lscRelativeSum[k][i];
	lscModules += o.lscModules;
	groups.merge(o.groups);
}

std::size_t LotStats::idTableBytes() const
{
	return ids_.bytes() + held_.size() * (sizeof(Holders) + 4 * sizeof(void *));
}

const LotStats::Golden *LotStats::majorityGolden() const
{
	const Golden *best = nullptr;
	for (const Golden &g : goldens)
		if (!best || g.count > best->count ||
		    (g.count == best->count && g.dumps[0].index < best->dumps[0].index))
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
