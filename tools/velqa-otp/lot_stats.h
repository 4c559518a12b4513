#pragma once
// What a lot comes to, counted as rows arrive (writing it out is lot_stats_writers' and
// lot_report's): yield per block and per check, the distribution of every decoded
// quantity with its capability against the limits, repeated module IDs, golden values apart
// from the lot's majority, and the worst modules of each check. Rows arrive one at a time, in
// input order; what is kept does not grow with the lot, except the table of module IDs (see
// ModuleIds).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/statistics.h"
#include "tools/velqa-otp/lot_row.h"

namespace velqa::tools {

struct Quantity {
	std::string key, title, unit;
	bool code; // one bin per value: percentiles exact
	std::optional<double> lower, upper;
	Moments moments;
	BinnedDistribution bins;
};

// A dump named in a table of the report.
struct NamedDump {
	std::uint64_t index;
	std::string path;
	std::string detail;
};

// Every module ID seen, to find the repeats in one pass. Open addressing over the eight id
// bytes themselves with the row of their first module: 12 bytes a slot, doubled when three
// quarters full, so 16 to 32 bytes a module: 3.1 MB for 100,000 modules, 24 MB for a million
// (and the old table beside the new while it doubles). It is the one table that grows with
// the lot, and it is exact: no two IDs share a slot, so no repeat is missed and none is
// invented.
class ModuleIds {
public:
	// The row of the first module with this ID, or 0 when it is new.
	std::uint64_t insert(std::uint64_t id, std::uint64_t index);
	std::size_t size() const { return used_; }
	std::size_t bytes() const
	{
		return ids_.size() * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
	}

private:
	void grow();
	std::vector<std::uint64_t> ids_;
	std::vector<std::uint32_t> first_; // 0: empty slot
	std::size_t used_ = 0;
};

class LotStats {
public:
	explicit LotStats(const LotSettings &settings);
	void add(const ModuleRow &row);

	// For the writers (lot_stats_writers, lot_report).
	static constexpr std::size_t kWorst = 10;
	static constexpr std::size_t kListed = 8;
	struct Repeat {
		std::uint64_t firstIndex;
		std::uint64_t count;
		std::vector<NamedDump> later; // the first kListed after the first
	};
	struct Golden {
		std::uint64_t key; // r/g, b/g, gb/gr codes, 16 bits each, r/g highest
		std::uint64_t count;
		std::vector<NamedDump> dumps; // the first kListed
	};

	std::uint64_t dumps = 0, unreadable = 0, passed = 0, failed = 0;
	std::uint64_t notDumps = 0; // of the unreadable: files of another kind, or too short
	static constexpr std::size_t kListedUnreadable = 200;
	std::vector<NamedDump> unreadableDumps; // the first kListedUnreadable
	std::array<PerVerdict<std::uint64_t>, otp::kBlockCount> blockVerdicts{};
	PerCheck<PerOutcome<std::uint64_t>> checkOutcomes{};
	std::vector<Quantity> quantities;
	PerCheck<TopK<NamedDump>> worst;
	std::map<std::uint64_t, Repeat> repeats; // by module ID, the first 1000 repeated IDs
	std::uint64_t repeatedIds = 0, modulesWithRepeatedId = 0;
	std::vector<Golden> goldens; // the first 32 distinct golden triples
	Golden otherGoldens{ 0, 0, {} };
	std::uint64_t goldenModules = 0;
	// The mean lens-shading gain of each point over its plane's centre gain.
	std::array<std::array<double, otp::lsc::kPoints>, 4> lscRelativeSum{};
	std::uint64_t lscModules = 0;
	Grid grid;
	Limits limits;

	// The dumps judged: every yield's denominator.
	std::uint64_t readable() const { return dumps - unreadable; }
	// The golden triple most modules carry, when there is one.
	const Golden *majorityGolden() const;
	std::size_t idTableBytes() const { return ids_.bytes(); }

private:
	// What a readable row adds, part by part.
	void addVerdicts(const ModuleRow &row);
	void addModuleId(const ModuleRow &row);
	void addWhiteBalance(const ModuleRow &row);
	void addAutofocus(const ModuleRow &row);
	void addLensShading(const ModuleRow &row);
	// A value of quantity q: binned as it falls, or by its code's own bin.
	void value(int q, double v);
	void code(int q, double v, std::int64_t key);

	ModuleIds ids_;
};

// A golden triple as the outputs name it: "r/g R, b/g B, gb/gr G".
std::string goldenText(std::uint64_t key);

} // namespace velqa::tools
