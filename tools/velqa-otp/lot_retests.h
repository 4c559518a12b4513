#pragma once
// Modules with a history: every dump of one module ID is a sighting of one module, and a
// module tested again (after rework, or against other golden codes) is one module in the
// module-level yields, which stand beside the yields of the dumps.
//
// The table of module IDs holds every module's sightings: one inline (most modules are seen
// once), more in a history beside it. A sighting is what one set of bytes said: byte-identical
// dumps (the same SHA-256) are one sighting. Its place is the time of its test, when the lot's
// manifest has a time column and a dump joined a row with one, and its index in the whole
// input: of byte-identical dumps, the earliest time and the smallest index. Sightings are
// ordered by time, then by index; one without a time comes before every one with a time (a
// test whose time was not recorded is taken as the earliest), and without a time column the
// order is the input's. The place depends on nothing but the dumps, so the history is the same
// however the lot was split over threads, shards and partials: merging two tables is the union
// of each module's sightings, exact, in any order and grouping.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/model/outcome.h"

namespace velqa::tools {

class LotStats;
struct ModuleRow;

// A sighting without a time.
inline constexpr std::int64_t kNoTime = INT64_MIN;

// What one set of a module's bytes said.
struct Sighting {
	std::int64_t time = kNoTime; // its place: the time of its test, ms since 1970-01-01T00:00Z,
	std::uint64_t key = 0;       // then the index of its first dump (see sightingOf)
	std::uint64_t sha = 0;    // the first 7 bytes of the dump's SHA-256, big-endian
	std::uint64_t golden = 0; // the golden codes its white balance was judged against
	std::uint32_t reasons = 0; // the checks it failed, bit 1 << CheckId; 0: it passed
	bool pass() const { return reasons == 0; }
	// Whether it comes before `o` in a module's history.
	bool before(const Sighting &o) const
	{
		return time != o.time ? time < o.time : key < o.key;
	}
};
// A sighting without a valid white-balance block has no golden codes; those of one that has are
// its three 16-bit codes, r/g highest.
inline constexpr std::uint64_t kNoGolden = ~std::uint64_t{ 0 };
inline constexpr std::uint64_t kGoldenLimit = std::uint64_t{ 1 } << 48;
inline constexpr std::uint64_t kShaLimit = std::uint64_t{ 1 } << 56;
inline constexpr std::uint32_t kReasonsMask = (std::uint32_t{ 1 } << kCheckCount) - 1;

// The sighting a judged row with a module ID is.
Sighting sightingOf(const ModuleRow &row);

// Every module ID seen, with the index of its first dump (to find the repeated IDs) and its
// sightings. Open addressing over 4-byte record numbers (doubled when three quarters full: 4
// to 8 bytes a module), the records in chunks that never move: 28 bytes a module, the ID, the
// first index and its one sighting packed, so 32 to 36 bytes a module in all. A module with two
// different sightings or more keeps them all in its history, about 80 bytes a module plus 40 a
// sighting. It is exact: no two IDs share a record. Indices beyond 2^32 - 1 are not taken.
// Once a sighting with a time has been seen, every record has its time beside it: 8 bytes
// more a module.
class ModuleIds {
public:
	// The first index kept for this ID, or null when the ID is new.
	std::uint32_t *find(std::uint64_t id);
	const std::uint32_t *find(std::uint64_t id) const
	{
		return const_cast<ModuleIds *>(this)->find(id);
	}
	// Where find(id) looks first, in two steps: the ID's slot, then (the slot read) its
	// record. Hints only: the table is the same after them.
	void prefetchSlot(std::uint64_t id) const;
	void prefetchRecord(std::uint64_t id) const;
	// A new ID, with no sighting yet (a partial's, or a merge's, whose sightings follow).
	void insertNew(std::uint64_t id, std::uint32_t index);
	// A new ID and its first sighting (the place of the ID's first index).
	void insertNew(std::uint64_t id, std::uint32_t index, const Sighting &s);
	// One more sighting of an ID present: a new one, or the same bytes as one already seen,
	// which then keeps the smaller place.
	void sight(std::uint64_t id, const Sighting &s);
	// Every sighting `other` holds of `id` (present in both) into this table.
	void sightAll(std::uint64_t id, const ModuleIds &other);
	// The sightings of an ID present, ordered by place.
	std::vector<Sighting> sightings(std::uint64_t id) const;
	// Replaces the sightings of an ID present with `s` (ordered by place, distinct bytes, the
	// smallest index its first index); false when they do not hold.
	bool restore(std::uint64_t id, std::vector<Sighting> s);
	// Whether every ID has its sightings.
	bool complete() const;
	// Whether some sighting has a time.
	bool timed() const { return timed_; }

	std::size_t size() const { return used_; }
	std::size_t bytes() const;
	// Calls f(id, first index) for every ID, in no stated order.
	template <typename F> void forEach(F f) const
	{
		for (std::uint32_t r = 0; r < used_; ++r)
			f(std::uint64_t{ record(r).id }, std::uint32_t{ record(r).first });
	}
	// Calls f(id, sightings ordered by place) for every ID, in no stated order.
	template <typename F> void forEachModule(F f) const
	{
		Sighting one;
		for (std::uint32_t r = 0; r < used_; ++r)
			f(std::uint64_t{ record(r).id }, sightingsOf(r, one));
	}

	// The IDs in ascending order, made once and walked as often as needed: 4 bytes a module
	// (the record numbers), against 8 for the IDs themselves. The table must not gain an ID
	// while it is walked.
	class Ascending {
	public:
		std::size_t size() const { return order_.size(); }
		// Calls f(id, first index) for every ID, in ascending order.
		template <typename F> void forEach(F f) const
		{
			for (const std::uint32_t r : order_)
				f(std::uint64_t{ ids_->record(r).id }, std::uint32_t{ ids_->record(r).first });
		}
		// Calls f(id, sightings ordered by place) for every ID, in ascending order.
		template <typename F> void forEachModule(F f) const
		{
			Sighting one;
			for (const std::uint32_t r : order_)
				f(std::uint64_t{ ids_->record(r).id }, ids_->sightingsOf(r, one));
		}

	private:
		friend class ModuleIds;
		explicit Ascending(const ModuleIds &ids);
		const ModuleIds *ids_;
		std::vector<std::uint32_t> order_;
	};
	Ascending ascending() const { return Ascending(*this); }

	// Dumps sighted (each dump with a module ID once, whether its bytes were new or not), and
	// judged dumps without a module ID, which are no module of the table.
	std::uint64_t dumps = 0, withoutId = 0;

private:
	// One module: its ID, its first index and, while it has one sighting, that sighting's
	// digest, golden codes and failed checks, in 28 bytes.
#pragma pack(push, 4)
	struct Record {
		std::uint64_t id;
		std::uint64_t low;  // the digest's 56 bits, then the low 8 bits of the reasons
		std::uint64_t high; // the golden codes' 48 bits, then kNoGoldenBit, kHistoryBit,
		                    // kUnsightedBit and the reasons' other 10 bits
		std::uint32_t first; // the first index: the place of the first sighting

		bool history() const { return high & kHistoryBit; }
		bool unsighted() const { return high & kUnsightedBit; }
		std::uint64_t sha() const { return low >> 8; }
		std::uint64_t golden() const { return high & kNoGoldenBit ? kNoGolden : high >> 16; }
		std::uint32_t reasons() const
		{
			return std::uint32_t(low & 0xff) | std::uint32_t(high & 0x3ff) << 8;
		}
		void set(const Sighting &s)
		{
			low = s.sha << 8 | (s.reasons & 0xff);
			high = (s.golden == kNoGolden ? kNoGoldenBit : s.golden << 16) |
			       (s.reasons >> 8 & 0x3ff);
		}
		// Its one sighting, without its time (times_).
		Sighting sighting() const { return { kNoTime, first, sha(), golden(), reasons() }; }
	};
#pragma pack(pop)
	static constexpr std::uint64_t kNoGoldenBit = 1u << 12;
	static constexpr std::uint64_t kHistoryBit = 1u << 11;
	static constexpr std::uint64_t kUnsightedBit = 1u << 10;
	static_assert(sizeof(Record) == 28);
	static_assert(kCheckCount <= 18, "the reasons are kept in 18 bits");
	static constexpr std::size_t kChunk = 4096;

	Record &record(std::uint32_t r) { return chunks_[r / kChunk][r % kChunk]; }
	std::int64_t time(std::uint32_t r) const
	{
		const std::size_t c = r / kChunk;
		return c < times_.size() ? times_[c][r % kChunk] : kNoTime;
	}
	void setTime(std::uint32_t r, std::int64_t t);
	const Record &record(std::uint32_t r) const { return chunks_[r / kChunk][r % kChunk]; }
	// The record number of an ID, or -1.
	std::int64_t number(std::uint64_t id) const;
	void add(std::uint32_t r, const Sighting &s);
	// The sightings of record r: its history, or its one sighting, made in `one`. Walking
	// the table, most records have one, and it is made without a call.
	std::span<const Sighting> sightingsOf(std::uint32_t r, Sighting &one) const
	{
		const Record &rec = record(r);
		if (rec.unsighted())
			return {};
		if (rec.history())
			return history(rec.id);
		one = rec.sighting();
		one.time = time(r);
		return { &one, 1 };
	}
	const std::vector<Sighting> &history(std::uint64_t id) const;
	void grow();

	std::vector<std::uint32_t> slots_; // record number + 1; 0: empty
	std::vector<std::vector<Record>> chunks_; // kChunk records each, never moved
	std::vector<std::vector<std::int64_t>> times_; // the time of each record's one sighting,
	                                               // chunked alike; empty while none has one
	std::uint32_t used_ = 0;
	bool timed_ = false;
	std::map<std::uint64_t, std::vector<Sighting>> histories_; // by ID, each by place
};

// Which sighting stands for a module in the module-level counts: its first, its last (the
// default: a module reworked and passed is a good module), or its best (the last that passed,
// else the last).
enum class Retest { First, Last, Best };
std::optional<Retest> parseRetest(std::string_view text);
const char *retestName(Retest r);
// parseRetest's, or a ToolError naming the command.
Retest retestOption(std::string_view text, const char *command);

// What the modules' histories come to.
struct RetestSummary {
	Retest standsFor = Retest::Last;
	std::uint64_t dumps = 0, withoutId = 0; // as ModuleIds'
	std::uint64_t modules = 0, sightings = 0;
	std::uint64_t retested = 0;      // modules of two sightings or more
	std::uint64_t otherGoldens = 0;  // of them, judged against two golden triples or more
	std::uint64_t firstPass = 0, finalPass = 0, bestPass = 0;
	std::uint64_t passed = 0; // by the sighting that stands for the module
	// Per check: modules whose first sighting failed it; of them, those whose last passed;
	// modules whose standing sighting failed it.
	std::array<std::uint64_t, kCheckCount> failedFirst{}, recovered{}, failed{};
	// Dumps whose bytes were those of an earlier sighting of their module.
	std::uint64_t identicalDumps() const { return dumps - sightings; }
};
RetestSummary summarizeRetests(const LotStats &stats);

// The three outputs' part.
nlohmann::json retestsJson(const LotStats &stats);
std::string retestsText(const LotStats &stats);
std::string retestsHtml(const LotStats &stats);

} // namespace velqa::tools
