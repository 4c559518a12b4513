/*
 * Reduces judged module rows to sightings, keeps them by module ID in a hash table, and turns the
 * resulting histories into yields as JSON, text and HTML. A row becomes a Sighting, which enters
 * through insertNew or sight; these two, like sightAll when tables are merged, end in add, which
 * picks between the inline record and the history map. summarizeRetests walks the table once, and
 * each output function formats its result. An ID must be inserted before sight, sightAll or
 * restore can work on it.
 */
#include "tools/velqa-otp/lot_retests.h"

#include <algorithm>
#include <bit>
#include <cinttypes>

#include "tools/common/html_text.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_stats.h"

#include "otp/decode.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// The finalizer of SplitMix64. The table takes only the low bits of the result as a slot, so IDs
// that differ only in their high bits must still spread, or linear probing would form long runs.
std::uint64_t mix(std::uint64_t x)
{
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	// Any other character counts as 0, so the caller gets a number from whatever text it passes.
	return 0;
}

} // namespace

Sighting sightingOf(const ModuleRow &row)
{
	Sighting s;
	// The place that orders a module's sightings: the time of the test, when the dump joined
	// a manifest row that has one, then the row's index in the whole input, the same in every
	// thread and shard.
	if (const std::optional<ManifestTime> t = row.provenance.time())
		s.time = t->instantMs;
	s.key = row.index;
	// 14 hex digits are 56 bits, which keeps the value below kShaLimit: Record::set shifts it left
	// by 8 and would lose the top of a longer one.
	for (std::size_t i = 0; i < 14 && i < row.sha256.size(); ++i)
		s.sha = s.sha << 4 | std::uint64_t(hexDigit(row.sha256[i]));
	const DecodedModule &m = row.result.module;
	// All ones cannot be mistaken for three 16-bit codes, while 0 could be a real triple. Codes
	// 0x0123, 0x0456 and 0x0789 pack to 0x012304560789.
	s.golden = kNoGolden;
	if (m.valid(otp::BlockId::WhiteBalance)) {
		const auto code = [&](otp::WbCode c) {
			return std::uint64_t{ m.wbCodes[static_cast<std::size_t>(c)] };
		};
		s.golden = code(otp::WbCode::GoldenRg) << 32 | code(otp::WbCode::GoldenBg) << 16 |
		           code(otp::WbCode::GoldenGbGr);
	}
	for (const Finding &f : row.result.findings)
		if (f.outcome == Outcome::Fail)
			s.reasons |= std::uint32_t{ 1 } << static_cast<unsigned>(f.check);
	return s;
}

// ModuleIds ------------------------------------------------------------

std::int64_t ModuleIds::number(std::uint64_t id) const
{
	if (slots_.empty())
		return -1;
	const std::size_t mask = slots_.size() - 1;
	// The slot count is a power of two, so the mask wraps the probe. The loop ends because
	// insertNew keeps a quarter of the slots empty, and an empty slot proves the ID absent, as no
	// entry is ever removed.
	for (std::size_t i = mix(id) & mask;; i = (i + 1) & mask) {
		if (slots_[i] == 0)
			return -1;
		if (record(slots_[i] - 1).id == id)
			return slots_[i] - 1;
	}
}

void ModuleIds::prefetchSlot(std::uint64_t id) const
{
	if (!slots_.empty())
		__builtin_prefetch(&slots_[mix(id) & (slots_.size() - 1)]);
}

void ModuleIds::prefetchRecord(std::uint64_t id) const
{
	if (slots_.empty())
		return;
	// Looks at the first probe position only. After a collision this is another module's record,
	// which costs a useless hint and nothing else.
	const std::uint32_t slot = slots_[mix(id) & (slots_.size() - 1)];
	if (slot != 0)
		__builtin_prefetch(&record(slot - 1));
}

std::uint32_t *ModuleIds::find(std::uint64_t id)
{
	const std::int64_t r = number(id);
	// The pointer stays good while further IDs are inserted, since a chunk has its full capacity
	// reserved and growing replaces only the slots.
	return r < 0 ? nullptr : &record(std::uint32_t(r)).first;
}

// The ID must not be present: nothing here checks, and a second record for it would never be
// reached by number().
void ModuleIds::insertNew(std::uint64_t id, std::uint32_t index)
{
	// Must come before the mask is taken and before used_ counts the new record, since grow()
	// places the records below used_. With 1024 slots, 768 records fit; the 769th gives 3076 >
	// 3072 and doubles the table. An empty table grows here too.
	if ((std::size_t{ used_ } + 1) * 4 > slots_.size() * 3)
		grow();
	if (used_ % kChunk == 0)
		chunks_.emplace_back();
	// A copied table's last chunk holds only its records: room made once.
	if (chunks_.back().capacity() < kChunk)
		chunks_.back().reserve(kChunk);
	const std::uint32_t r = used_++;
	chunks_.back().push_back(Record{ id, 0, kUnsightedBit, index });
	const std::size_t mask = slots_.size() - 1;
	std::size_t i = mix(id) & mask;
	while (slots_[i] != 0)
		i = (i + 1) & mask;
	slots_[i] = r + 1;
}

void ModuleIds::insertNew(std::uint64_t id, std::uint32_t index, const Sighting &s)
{
	insertNew(id, index);
	++dumps;
	// The new record is the last one, so no lookup is needed.
	add(used_ - 1, s);
}

void ModuleIds::grow()
{
	std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, slots_.size() * 2), 0);
	const std::size_t mask = slots.size() - 1;
	// A slot depends on the mask, so each record number is placed afresh; the records stay where
	// they are. The IDs are distinct, so the probe looks only for an empty slot.
	for (std::uint32_t r = 0; r < used_; ++r) {
		std::size_t i = mix(record(r).id) & mask;
		while (slots[i] != 0)
			i = (i + 1) & mask;
		slots[i] = r + 1;
	}
	slots_.swap(slots);
}

// The ID must be present: number()'s -1 would become a record number far out of range. dumps is
// counted here and in the inserting overload, not in add, so merging or restoring sightings does
// not count dumps.
void ModuleIds::sight(std::uint64_t id, const Sighting &s)
{
	++dumps;
	add(std::uint32_t(number(id)), s);
}

void ModuleIds::add(std::uint32_t r, const Sighting &s)
{
	Record &rec = record(r);
	timed_ = timed_ || s.time != kNoTime;
	// One sighting's place is the first index, the smallest of its dumps.
	const std::uint32_t before = rec.first;
	// Compared in 64 bits before narrowing: the result is at most the old index, so it fits, and a
	// large key is not truncated into a small one.
	rec.first = std::uint32_t(std::min<std::uint64_t>(before, s.key));
	if (rec.unsighted()) {
		// set() overwrites the flag bits, which also clears kUnsightedBit.
		rec.set(s);
		setTime(r, s.time);
		return;
	}
	// (a copy: the packed record's ID is no aligned std::uint64_t to bind a reference to)
	const std::uint64_t id = rec.id;
	if (!rec.history()) {
		if (rec.sha() == s.sha) {
			// the same bytes, at the earlier time and the smaller index of the two
			setTime(r, std::min(time(r), s.time));
			return;
		}
		Sighting was = rec.sighting();
		// The inline sighting takes the index from before the minimum above. If the record had 40
		// and the new bytes come with 12, first is now 12, but the old sighting must enter the
		// history with 40.
		was.key = before;
		was.time = time(r);
		histories_[id].push_back(was);
		// From here on the history holds the sightings; of the record only the ID, the first index
		// and this flag still count.
		rec.high = kHistoryBit;
	}
	std::vector<Sighting> &h = histories_.at(id);
	auto same = std::find_if(h.begin(), h.end(),
	                         [&](const Sighting &x) { return x.sha == s.sha; });
	if (same != h.end()) {
		same->key = std::min(same->key, s.key);
		same->time = std::min(same->time, s.time);
	} else {
		h.push_back(s);
		h.back().reasons &= kReasonsMask;
	}
	// Needed in both branches: a repeated dump can lower the place of an entry already present and
	// move it ahead of others.
	std::sort(h.begin(), h.end(), [](const Sighting &a, const Sighting &b) { return a.before(b); });
}

void ModuleIds::setTime(std::uint32_t r, std::int64_t t)
{
	const std::size_t c = r / kChunk;
	if (c >= times_.size()) {
		// time() reads a missing chunk as kNoTime, so a table without times allocates nothing
		// here.
		if (t == kNoTime)
			return;
		// Chunks are indexed by position, so the gaps are filled too: record 5000 is entry 904 of
		// chunk 1, and chunk 0 is made first if absent.
		while (times_.size() <= c)
			times_.emplace_back(kChunk, kNoTime);
	}
	times_[c][r % kChunk] = t;
}

// Only for a record with kHistoryBit set; for another ID, at() throws.
const std::vector<Sighting> &ModuleIds::history(std::uint64_t id) const
{
	return histories_.at(id);
}

// Keeps a pointer to the table, which must outlive this object and stay at its address.
ModuleIds::Ascending::Ascending(const ModuleIds &ids) : ids_(&ids), order_(ids.used_)
{
	for (std::uint32_t r = 0; r < ids.used_; ++r)
		order_[r] = r;
	std::sort(order_.begin(), order_.end(), [&ids](std::uint32_t a, std::uint32_t b) {
		return ids.record(a).id < ids.record(b).id;
	});
}

std::vector<Sighting> ModuleIds::sightings(std::uint64_t id) const
{
	Sighting one;
	if (const std::int64_t r = number(id); r >= 0) {
		const std::span<const Sighting> s = sightingsOf(std::uint32_t(r), one);
		// Copied out, because the span may point at the local `one`.
		return { s.begin(), s.end() };
	}
	return {};
}

void ModuleIds::sightAll(std::uint64_t id, const ModuleIds &other)
{
	const std::uint32_t r = std::uint32_t(number(id));
	for (const Sighting &s : other.sightings(id))
		add(r, s);
}

// Takes sightings only for a record that has none yet, and tests the whole list before writing the
// record.
bool ModuleIds::restore(std::uint64_t id, std::vector<Sighting> s)
{
	const std::int64_t n = number(id);
	if (n < 0 || s.empty())
		return false;
	const auto r = std::uint32_t(n);
	Record &rec = record(r);
	if (!rec.unsighted())
		return false;
	std::uint64_t smallest = UINT64_MAX;
	for (std::size_t i = 0; i < s.size(); ++i) {
		// Values beyond these limits would lose bits or run into the flags when packed into a
		// Record.
		if (s[i].reasons & ~kReasonsMask || s[i].sha >= kShaLimit ||
		    (s[i].golden != kNoGolden && s[i].golden >= kGoldenLimit))
			return false;
		if (i && !s[i - 1].before(s[i]))
			return false;
		// The order check compares neighbours by time first, so equal indices at different times,
		// or equal bytes anywhere, need this comparison of pairs.
		for (std::size_t j = 0; j < i; ++j)
			if (s[j].sha == s[i].sha || s[j].key == s[i].key)
				return false;
		smallest = std::min(smallest, s[i].key);
		timed_ = timed_ || s[i].time != kNoTime;
	}
	// The smallest index need not be in front: with (time 100, index 9) before (time 200, index
	// 4), first must be 4.
	if (smallest != rec.first)
		return false;
	if (s.size() == 1) {
		rec.set(s[0]);
		setTime(r, s[0].time);
	} else {
		rec.high = kHistoryBit;
		histories_[id] = std::move(s);
	}
	return true;
}

bool ModuleIds::complete() const
{
	for (std::uint32_t r = 0; r < used_; ++r)
		if (record(r).unsighted())
			return false;
	return true;
}

// An estimate: chunks count at full capacity, and a map node's overhead is taken as four pointers.
std::size_t ModuleIds::bytes() const
{
	std::size_t b = slots_.size() * sizeof(std::uint32_t) + chunks_.size() * kChunk * sizeof(Record) +
	                times_.size() * kChunk * sizeof(std::int64_t);
	for (const auto &[id, h] : histories_)
		b += 4 * sizeof(void *) + sizeof(id) + sizeof(h) + h.capacity() * sizeof(Sighting);
	return b;
}

// Retests ------------------------------------------------------------

std::optional<Retest> parseRetest(std::string_view text)
{
	// Compares with retestName's own words, so what is accepted and what is printed cannot drift
	// apart. The match is exact, case included.
	for (Retest r : { Retest::First, Retest::Last, Retest::Best })
		if (text == retestName(r))
			return r;
	return std::nullopt;
}

const char *retestName(Retest r)
{
	switch (r) {
	case Retest::First:
		return "first";
	case Retest::Best:
		return "best";
	case Retest::Last:
		break;
	}
	return "last";
}

Retest retestOption(std::string_view text, const char *command)
{
	if (const auto r = parseRetest(text))
		return *r;
	throw ToolError(std::string(command) + ": --retest " + std::string(text) +
	                ": first, last or best");
}

RetestSummary summarizeRetests(const LotStats &stats)
{
	const ModuleIds &ids = stats.moduleIds();
	RetestSummary r;
	r.standsFor = stats.retest;
	r.dumps = ids.dumps;
	r.withoutId = ids.withoutId;
	ids.forEachModule([&](std::uint64_t, std::span<const Sighting> h) {
		// An ID still without sightings counts as no module, so it stays out of the yields'
		// denominator.
		if (h.empty())
			return;
		++r.modules;
		r.sightings += h.size();
		const Sighting &first = h.front(), &last = h.back();
		const Sighting *best = &last;
		// Walks backwards, so the latest passing sighting wins; if none passed, best stays the
		// last.
		for (auto it = h.rbegin(); it != h.rend(); ++it)
			if (it->pass()) {
				best = &*it;
				break;
			}
		if (h.size() > 1) {
			++r.retested;
			std::uint64_t golden = kNoGolden;
			bool other = false;
			for (const Sighting &s : h) {
				if (s.golden == kNoGolden)
					continue;
				// Comparing each triple with the previous known one is enough: if two differ
				// anywhere, some neighbouring pair does. A, none, B counts the module once.
				other = other || (golden != kNoGolden && s.golden != golden);
				golden = s.golden;
			}
			r.otherGoldens += other;
		}
		r.firstPass += first.pass();
		r.finalPass += last.pass();
		r.bestPass += best->pass();
		const Sighting &stands = r.standsFor == Retest::First ? first
		                         : r.standsFor == Retest::Best ? *best
		                                                       : last;
		r.passed += stands.pass();
		// Each round clears the lowest set bit: reasons 0b10100 gives checks 2 and 4. A module
		// seen once has the same first and last sighting, so a failure there never counts as
		// recovered.
		for (std::uint32_t bits = first.reasons & kReasonsMask; bits; bits &= bits - 1) {
			const int c = std::countr_zero(bits);
			++r.failedFirst[c];
			r.recovered[c] += last.pass();
		}
		for (std::uint32_t bits = stands.reasons & kReasonsMask; bits; bits &= bits - 1)
			++r.failed[std::countr_zero(bits)];
	});
	return r;
}

namespace {

// With no modules the yield is null rather than a division by zero; percent() prints "-" for the
// same case. 3 of 8 gives 0.375 here and "37.50 %" there.
json yieldJson(std::uint64_t passed, std::uint64_t of)
{
	return { { "pass", passed }, { "yield", of ? json(double(passed) / double(of)) : json() } };
}

std::string percent(std::uint64_t passed, std::uint64_t of)
{
	return of ? formatText("%.2f %%", 100.0 * double(passed) / double(of)) : "-";
}

} // namespace

json retestsJson(const LotStats &s)
{
	const RetestSummary r = summarizeRetests(s);
	json reasons = json::object();
	// Each check gets an entry, even with all counts zero, unlike the text and HTML tables, which
	// list only checks that some first sighting failed.
	for (const CheckInfo &c : kChecks) {
		const auto i = static_cast<std::size_t>(c.id);
		reasons[c.key] = { { "failed_first", r.failedFirst[i] },
			           { "recovered", r.recovered[i] },
			           { "fail", r.failed[i] } };
	}
	return { { "stands_for", retestName(r.standsFor) },
		 { "dumps_with_id", r.dumps },
		 { "dumps_without_id", r.withoutId },
		 { "modules", r.modules },
		 { "sightings", r.sightings },
		 { "identical_dumps", r.identicalDumps() },
		 { "retested", r.retested },
		 { "retested_against_other_golden_codes", r.otherGoldens },
		 { "first_pass", yieldJson(r.firstPass, r.modules) },
		 { "final", yieldJson(r.finalPass, r.modules) },
		 { "best", yieldJson(r.bestPass, r.modules) },
		 { "pass", r.passed },
		 { "fail", r.modules - r.passed },
		 { "yield", r.modules ? json(double(r.passed) / double(r.modules)) : json() },
		 { "reasons", reasons } };
}

std::string retestsText(const LotStats &s)
{
	const RetestSummary r = summarizeRetests(s);
	std::string out = formatText(
	        "\nmodules: %" PRIu64 " module IDs in %" PRIu64 " dumps, %" PRIu64
	        " retested (%" PRIu64 " of them against other golden codes), %" PRIu64
	        " dumps identical to an earlier one; %" PRIu64
	        " judged dumps without a module ID are no module\n",
	        r.modules, r.dumps, r.retested, r.otherGoldens, r.identicalDumps(), r.withoutId);
	out += formatText("first-pass yield %s, final yield %s, best %s of the %" PRIu64
	                  " modules\nby the %s sighting (--retest %s): %" PRIu64 " pass, %" PRIu64
	                  " fail, yield %s\n",
	                  percent(r.firstPass, r.modules).c_str(),
	                  percent(r.finalPass, r.modules).c_str(),
	                  percent(r.bestPass, r.modules).c_str(), r.modules,
	                  retestName(r.standsFor), retestName(r.standsFor), r.passed,
	                  r.modules - r.passed, percent(r.passed, r.modules).c_str());
	bool any = false;
	for (const CheckInfo &c : kChecks) {
		const auto i = static_cast<std::size_t>(c.id);
		if (!r.failedFirst[i])
			continue;
		// The heading waits for the first row, so a lot without first failures prints no table.
		if (!any)
			out += formatText("%-52s %12s %10s\n", "check failed by the first sighting",
			                  "modules", "recovered");
		any = true;
		out += formatText("%-52s %12" PRIu64 " %10" PRIu64 "\n", c.title, r.failedFirst[i],
		                  r.recovered[i]);
	}
	return out;
}

// Returns a fragment for a larger page. Check titles are escaped; the other inserted values are
// numbers, percentages or retestName's fixed words.
std::string retestsHtml(const LotStats &s)
{
	const RetestSummary r = summarizeRetests(s);
	std::string h = formatText(
	        "<h2>Modules and retests</h2>\n<p>The dumps of one module ID are one module, its "
	        "sightings in order of their test's time where the manifest gives it, else in input "
	        "order; byte-identical dumps are one sighting. %" PRIu64
	        " module IDs in %" PRIu64 " dumps: %" PRIu64 " retested, %" PRIu64
	        " of them against other golden codes; %" PRIu64
	        " dumps identical to an earlier one; %" PRIu64
	        " judged dumps without a module ID are no module.</p>\n<table id=\"retests\">\n"
	        "<tr><th>modules</th><th>first pass</th><th>final</th><th>best</th>"
	        "<th>by the %s sighting</th></tr>\n<tr><td>%" PRIu64 "</td><td>%s</td><td>%s</td>"
	        "<td>%s</td><td>%s</td></tr>\n</table>\n",
	        r.modules, r.dumps, r.retested, r.otherGoldens, r.identicalDumps(), r.withoutId,
	        retestName(r.standsFor), r.modules, percent(r.firstPass, r.modules).c_str(),
	        percent(r.finalPass, r.modules).c_str(), percent(r.bestPass, r.modules).c_str(),
	        percent(r.passed, r.modules).c_str());
	h += "<table id=\"recovery\">\n<tr><th>check failed by the first sighting</th>"
	     "<th>modules</th><th>recovered (the last passed)</th></tr>\n";
	for (const CheckInfo &c : kChecks) {
		const auto i = static_cast<std::size_t>(c.id);
		if (r.failedFirst[i])
			h += formatText("<tr><td>%s</td><td>%" PRIu64 "</td><td>%" PRIu64
			                "</td></tr>\n",
			                htmlEscape(c.title).c_str(), r.failedFirst[i], r.recovered[i]);
	}
	return h + "</table>\n";
}

} // namespace velqa::tools
