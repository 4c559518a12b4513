#pragma once
// What a lot comes to (writing it out is lot_stats_writers' and lot_report's): yield per block
// and per check, the distribution of every decoded quantity with its capability against the
// limits, repeated module IDs, golden values apart from the lot's majority, and the worst
// modules of each check. What is kept does not grow with the lot, except the table of module
// IDs with their sightings (see ModuleIds) and the holders of repeated IDs (about 100 bytes a
// repeated ID).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/capability.h"
#include "tools/common/statistics.h"
#include "tools/velqa-otp/lot_groups.h"
#include "tools/velqa-otp/lot_inputs.h"
#include "tools/velqa-otp/lot_retests.h"
#include "tools/velqa-otp/lot_row.h"

namespace velqa::tools {

struct Quantity {
	std::string key, title, unit;
	bool code; // one bin per value: percentiles exact
	std::optional<double> lower, upper;
	Moments moments;
	BinnedDistribution bins;
	// For a quantity with a limit: its values by subgroup (the module's production day), for
	// Ppk and Cpk.
	Subgroups subgroups;
	bool limited() const { return lower || upper; }
};

// The subgroup of a module for Cpk: its production day as year << 16 | month << 8 | day, from
// the module-information block; a module without a valid one falls in kNoDay. In a run whose
// manifest has a time column the day is that time's instead, as manifestDayKey gives it; a
// module without a time there (no row joined, or the cell empty) falls in kNoDay. The two
// kinds of day never meet in one aggregate (merge refuses it), and both stay below kNoDay, so
// the subgroup without a day is the last.
inline constexpr std::uint64_t kNoDay = std::uint64_t{ 1 } << 24;
// The days since 0000-01-01 of a manifest's day, given in days since 1970-01-01: 0 to
// 3,652,424 for the years 0000 to 9999 that the time column takes.
inline constexpr std::uint64_t manifestDayKey(std::int32_t daysSince1970)
{
	return std::uint64_t(std::int64_t(daysSince1970) + 719528);
}
// The subgroup of a judged row, as above; `manifestDays`: the run's days come from its
// manifest's time column.
std::uint64_t subgroupKey(const ModuleRow &row, bool manifestDays);

// What of a manifest a lot's statistics depend on, and so what two of them to be merged must
// share: the column the dumps were joined on ("path" or "module_id"; empty: no manifest) and
// whether the days of Cpk's subgroups came from its time column. The manifest's columns that
// --group-by names are in groupBy.
struct ManifestUse {
	std::string key;
	bool days = false;
	bool operator==(const ManifestUse &) const = default;
};
ManifestUse manifestUseOf(const Manifest *manifest);
// "--manifest joined by path, days from its time column"; "no --manifest".
std::string manifestUseText(const ManifestUse &use);

// A dump named in a table of the report.
struct NamedDump {
	std::uint64_t index;
	std::string path;
	std::string detail;
};

// What the table of module IDs takes of a row: a few words, which outlive the row where the
// row goes on to the next dump before its ID is taken in input order.
struct RowId {
	std::uint64_t index = 0;
	std::uint64_t id = 0; // the module ID, when it has one
	bool readable = false;
	bool hasId = false; // readable, with a valid module-information block
	Sighting sighting;

	static RowId of(const ModuleRow &row, const Sighting &sighting)
	{
		const bool hasId = row.has(otp::BlockId::ModuleInfo);
		return { row.index, hasId ? row.result.module.moduleId() : 0, row.readable(), hasId,
			 sighting };
	}
};

// What a lot comes to, mergeable: an aggregate over any part of the lot merged with one over
// the rest gives what one pass over the whole gives, in any order and any grouping. Counts,
// bins (so percentiles), the worst lists, the golden codes and the repeated IDs merge exactly;
// the moments and the lens-shading means by the pairwise update, within Moments' bound. Every
// row carries its index in the whole input, which decides ties and what "first" means.
class LotStats {
public:
	explicit LotStats(const LotSettings &settings);
	// A row, whole: what addJudgement and addModuleId add.
	void add(const ModuleRow &row);
	// All but the module-ID table: rows in any order.
	void addJudgement(const ModuleRow &row);
	// The row's module ID into the table. Taken in index order, every later holder of a
	// repeated ID is named with its path; out of order, holders are named by index and the
	// path is kept where this aggregate saw it.
	void addModuleId(const ModuleRow &row);
	// The same with what of the row the table takes, made where the row was judged, and its
	// path.
	void addModuleId(const RowId &row, std::string_view path);
	// Asks the cache for what addModuleId of the rows of these IDs will read first, so that a
	// thread that takes them in turn waits for memory once rather than once a row.
	void prefetchModuleIds(std::span<const std::uint64_t> ids) const;
	// Adds `other`, made with the same settings; throws ToolError naming the setting that
	// differs (the grid, or the keys of the limits).
	void merge(const LotStats &other);

	// For the writers (lot_stats_writers, lot_report).
	static constexpr std::size_t kWorst = 10;
	static constexpr std::size_t kListed = 8;
	static constexpr std::size_t kRepeatedIdsListed = 1000;
	// Golden triples counted one by one: the kGoldensKept smallest keys seen.
	static constexpr std::size_t kGoldensKept = 4096;
	struct Repeat {
		std::uint64_t firstIndex;
		std::uint64_t count;
		std::vector<NamedDump> later; // the first kListed after the first; path empty
		                              // where this aggregate did not see it
	};
	struct Golden {
		std::uint64_t key; // r/g, b/g, gb/gr codes, 16 bits each, r/g highest
		std::uint64_t count;
		std::vector<NamedDump> dumps; // the first kListed by index
	};

	std::uint64_t dumps = 0, unreadable = 0, passed = 0, failed = 0;
	// Of the unreadable, the files that are no dump at all (too short, or of another format).
	std::uint64_t notDumps = 0;
	static constexpr std::size_t kListedUnreadable = 200;
	// The first kListedUnreadable unreadable files (not-a-dump ones among them) by index.
	std::vector<NamedDump> unreadableDumps;
	std::array<PerVerdict<std::uint64_t>, otp::kBlockCount> blockVerdicts{};
	PerCheck<PerOutcome<std::uint64_t>> checkOutcomes{};
	std::vector<Quantity> quantities;
	PerCheck<TopK<NamedDump>> worst;
	// The kRepeatedIdsListed repeated IDs found first (by the index of their second holder),
	// by module ID.
	std::map<std::uint64_t, Repeat> repeats;
	std::uint64_t repeatedIds = 0, modulesWithRepeatedId = 0;
	// Golden triples: the kGoldensKept smallest keys with exact counts, by key; all the others
	// counted together in otherGoldens. The kept set is the smallest keys of all seen whatever
	// the order: a key comes in only below the largest kept, which then leaves, so the largest
	// kept only falls and a key that left never returns; so every kept count is whole. With
	// at most kGoldensKept distinct triples in the lot every triple is counted apart and
	// majorityGolden() is the lot's; beyond, it is the most common of the smallest keys.
	std::vector<Golden> goldens;
	Golden otherGoldens{ 0, 0, {} };
	std::uint64_t goldenModules = 0;
	// The mean lens-shading gain of each point over its plane's centre gain.
	std::array<std::array<double, otp::lsc::kPoints>, 4> lscRelativeSum{};
	std::uint64_t lscModules = 0;
	Grid grid;
	Limits limits;
	// lot --group-by: the keys, and the groups (empty without).
	GroupBy groupBy;
	LotGroups groups;
	// lot --manifest: how the dumps were joined to it.
	ManifestUse manifest;
	// The runs the statistics are of (one each, merged in), for report to tell two partials
	// of the same dumps.
	std::vector<PartialOrigin> origins;
	// Which sighting stands for a module in the module-level counts: how they are written,
	// not what is kept.
	Retest retest = Retest::Last;

	// The dumps judged: every yield's denominator.
	std::uint64_t readable() const { return dumps - unreadable; }
	// The golden triple most modules carry (of equal counts, the one seen first), when there
	// is one.
	const Golden *majorityGolden() const;
	// The bytes of the module-ID table and the holders of repeated IDs: what grows with the
	// lot.
	std::size_t idTableBytes() const;
	// Every module ID with its sightings.
	const ModuleIds &moduleIds() const { return ids_; }

private:
	friend struct PartialCodec;
	// The smallest indices of the dumps that carry one repeated ID, and their count.
	struct Holders {
		std::uint64_t count = 0;
		std::uint8_t n = 0;
		std::array<std::uint32_t, kListed + 1> index{};
		void add(std::uint32_t i);
		void merge(const Holders &o);
	};

	// What a readable row adds, part by part.
	void addVerdicts(const ModuleRow &row);
	void addWhiteBalance(const ModuleRow &row);
	void addAutofocus(const ModuleRow &row);
	void addLensShading(const ModuleRow &row);
	// A value of quantity q: binned as it falls, or by its code's own bin.
	void value(int q, double v);
	void code(int q, double v, std::int64_t key);

	// Golden triples: `count` modules of `key`, the first of them `dumps`.
	void addGolden(std::uint64_t key, std::uint64_t count, const std::vector<NamedDump> &dumps);
	// Lists the repeat of `id` if it is among the first found, keeping the paths known.
	void listRepeat(std::uint64_t id, const Holders &h, const std::vector<NamedDump> &named);
	void relistRepeats(const std::map<std::uint64_t, Repeat> &named);
	void recountRepeats();

	ModuleIds ids_;
	std::map<std::uint64_t, Holders> held_; // every repeated ID
	std::uint64_t listedSecondMax_ = 0;     // at least the largest second holder listed
	std::uint64_t subgroup_ = kNoDay; // of the row being added
	LotGroup *group_ = nullptr;       // of the row being added, with --group-by
};

// A golden triple as the outputs name it: "r/g R, b/g B, gb/gr G".
std::string goldenText(std::uint64_t key);

} // namespace velqa::tools
