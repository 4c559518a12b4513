#include "tools/velqa-otp/lot_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

using otp::BlockId;

namespace {

constexpr const char *kBuiltInKeys[] = { "production_date", "golden", "directory" };
constexpr const char *kNone = "(none)";

} // namespace

GroupBy splitGroupBy(const std::string &text)
{
	GroupBy by;
	std::size_t at = 0;
	for (;;) {
		const std::size_t comma = text.find(',', at);
		const std::string key = text.substr(
		        at, comma == std::string::npos ? std::string::npos : comma - at);
		if (key.empty())
			throw ToolError(
			        "--group-by " + text +
			        ": an empty key; give KEY[,KEY] of production_date, golden, "
			        "directory or a column of the manifest");
		if (std::find(by.begin(), by.end(), key) != by.end())
			throw ToolError("--group-by " + text + ": " + key + " twice");
		by.push_back(key);
		if (comma == std::string::npos)
			return by;
		at = comma + 1;
	}
}

bool isManifestGroupKey(std::string_view key)
{
	return std::find(std::begin(kBuiltInKeys), std::end(kBuiltInKeys), key) ==
	       std::end(kBuiltInKeys);
}

GroupBy parseGroupBy(const std::string &text, const std::vector<std::string> &columns)
{
	GroupBy by = splitGroupBy(text);
	for (const std::string &key : by) {
		const bool column = std::find(columns.begin(), columns.end(), key) != columns.end();
		if (!isManifestGroupKey(key)) {
			if (column)
				throw ToolError(
				        "--group-by " + text + ": " + key +
				        " is both a built-in key and a column of the manifest; "
				        "rename the column");
			continue;
		}
		if (column)
			continue;
		std::string known = "production_date, golden, directory";
		if (columns.empty()) {
			known += " (and, with --manifest, its columns)";
		} else {
			known += " and the manifest's columns ";
			for (std::size_t i = 0; i < columns.size(); ++i)
				known += (i ? ", " : "") + columns[i];
		}
		throw ToolError("--group-by " + text + ": no key " + key + "; the keys are " +
		                known);
	}
	return by;
}

std::string groupByText(const GroupBy &by)
{
	std::string t;
	for (const std::string &k : by)
		t += (t.empty() ? "" : ",") + k;
	return t;
}

std::string groupKeyOf(const GroupBy &by, const ModuleRow &row)
{
	std::string key;
	for (const std::string &k : by) {
		if (isManifestGroupKey(k)) {
			const std::optional<std::string_view> cell = row.provenance.cell(k);
			key += cell && !cell->empty() ? *cell : kNone;
		} else if (k == "directory") {
			const std::size_t slash = row.key.rfind('/');
			key += slash == std::string::npos || slash == 0 ? (slash == 0 ? "/" : ".")
			                                                : row.key.substr(0, slash);
		} else if (k == "production_date") {
			if (row.has(BlockId::ModuleInfo)) {
				const auto &d = row.result.module.date;
				char text[16];
				std::snprintf(text, sizeof(text), "%02u/%02u/%02u", unsigned(d[0]),
				              unsigned(d[1]), unsigned(d[2]));
				key += text;
			} else {
				key += kNone;
			}
		} else if (k == "golden") {
			if (row.has(BlockId::WhiteBalance)) {
				const auto &c = row.result.module.wbCodes;
				const auto code = [&](otp::WbCode w) {
					return std::uint64_t{ c[static_cast<std::size_t>(w)] };
				};
				key += goldenText(code(otp::WbCode::GoldenRg) << 32 |
				                  code(otp::WbCode::GoldenBg) << 16 |
				                  code(otp::WbCode::GoldenGbGr));
			} else {
				key += kNone;
			}
		}
		key += '\0';
	}
	return key;
}

std::vector<std::string> groupKeyParts(std::string_view key)
{
	std::vector<std::string> parts;
	while (!key.empty()) {
		const std::size_t end = key.find('\0');
		parts.emplace_back(key.substr(0, end));
		key.remove_prefix(end == std::string_view::npos ? key.size() : end + 1);
	}
	return parts;
}

// SparseBins ------------------------------------------------------------

void SparseBins::add(std::uint32_t bin, std::uint64_t count)
{
	n_ += count;
	// Where the bins run without a gap, a bin is as far from the last one added in place as in
	// value, and most values are found without a search.
	const auto guess = std::size_t(std::int64_t{ bin } - shift_);
	if (guess < bins_.size() && bins_[guess].first == bin) {
		bins_[guess].second += count;
		return;
	}
	auto it = std::lower_bound(bins_.begin(), bins_.end(), bin,
	                           [](const auto &e, std::uint32_t b) { return e.first < b; });
	if (it != bins_.end() && it->first == bin)
		it->second += count;
	else
		it = bins_.insert(it, { bin, count });
	shift_ = std::int64_t{ bin } - (it - bins_.begin());
}

// In place: the counts of bins both hold are added first, and where `o` has bins of its own,
// the two are then merged from the back into the room they take, with nothing allocated but
// that room. Merged over and over, a group's bins are mostly the same ones.
void SparseBins::merge(const SparseBins &o)
{
	n_ += o.n_;
	std::size_t theirs = 0; // the bins of `o` alone
	auto a = bins_.begin();
	for (const auto &b : o.bins_) {
		while (a != bins_.end() && a->first < b.first)
			++a;
		if (a != bins_.end() && a->first == b.first)
			a->second += b.second;
		else
			++theirs;
	}
	if (theirs == 0)
		return;
	std::size_t i = bins_.size(), j = o.bins_.size();
	bins_.resize(i + theirs);
	for (std::size_t k = bins_.size(); j > 0;) {
		if (i > 0 && bins_[i - 1].first >= o.bins_[j - 1].first) {
			if (bins_[i - 1].first == o.bins_[j - 1].first)
				--j; // counted in already
			bins_[--k] = bins_[--i];
		} else {
			bins_[--k] = o.bins_[--j];
		}
	}
}

std::optional<std::uint32_t> SparseBins::percentileBin(double p) const
{
	if (!n_)
		return std::nullopt;
	// Nearest rank: the smallest bin holding at least ceil(p / 100 * n) values, the first
	// value for p = 0.
	const auto rank =
	        std::max<std::uint64_t>(1, std::uint64_t(std::ceil(p / 100.0 * double(n_))));
	std::uint64_t seen = 0;
	for (const auto &[bin, count] : bins_) {
		seen += count;
		if (seen >= rank)
			return bin;
	}
	return bins_.back().first;
}

// LotGroup, LotGroups ---------------------------------------------------

void LotGroup::merge(const LotGroup &o)
{
	dumps += o.dumps;
	unreadable += o.unreadable;
	passed += o.passed;
	failed += o.failed;
	for (std::size_t b = 0; b < blockVerdicts.size(); ++b)
		for (std::size_t v = 0; v < blockVerdicts[b].values.size(); ++v)
			blockVerdicts[b].values[v] += o.blockVerdicts[b].values[v];
	for (std::size_t c = 0; c < checkOutcomes.values.size(); ++c)
		for (std::size_t k = 0; k < checkOutcomes.values[c].values.size(); ++k)
			checkOutcomes.values[c].values[k] += o.checkOutcomes.values[c].values[k];
	if (quantities.size() < o.quantities.size())
		quantities.resize(o.quantities.size());
	for (std::size_t q = 0; q < o.quantities.size(); ++q) {
		quantities[q].moments.merge(o.quantities[q].moments);
		quantities[q].bins.merge(o.quantities[q].bins);
	}
}

LotGroup &LotGroups::pool(std::size_t quantities)
{
	if (pooled_.quantities.size() < quantities)
		pooled_.quantities.resize(quantities);
	return pooled_;
}

LotGroup &LotGroups::at(const std::string &key, std::size_t quantities)
{
	auto it =
	        std::lower_bound(groups_.begin(), groups_.end(), key,
	                         [](const LotGroup &g, const std::string &k) { return g.key < k; });
	if (it != groups_.end() && it->key == key)
		return *it;
	// Full: a key past the largest kept is pooled; one below it comes in and the largest
	// goes to the pool.
	if (groups_.size() == kMaxGroups && it == groups_.end())
		return pool(quantities);
	it = groups_.insert(it, LotGroup{});
	it->key = key;
	it->quantities.resize(quantities);
	if (groups_.size() > kMaxGroups) {
		pool(quantities).merge(groups_.back());
		groups_.pop_back();
	}
	return *it;
}

void LotGroups::add(const LotGroup &g)
{
	at(g.key, g.quantities.size()).merge(g);
}

void LotGroups::merge(const LotGroups &o)
{
	for (const LotGroup &g : o.groups_)
		add(g);
	if (o.pooled_.dumps)
		pool(o.pooled_.quantities.size()).merge(o.pooled_);
}

// Bins --------------------------------------------------------------------

double groupBinValue(const Quantity &q, std::uint32_t bin)
{
	return q.bins.value(std::size_t(bin) * kGroupBinFactor);
}

std::uint64_t groupSubgroup(std::uint64_t day, const std::string &key)
{
	std::uint64_t h = 0xcbf29ce484222325ull;
	for (const char c : key) {
		h ^= std::uint8_t(c);
		h *= 0x100000001b3ull;
	}
	return day << 39 | (h & ((std::uint64_t{ 1 } << 39) - 1));
}

} // namespace velqa::tools
