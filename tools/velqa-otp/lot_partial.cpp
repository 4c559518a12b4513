#include "tools/velqa-otp/lot_partial.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "tools/common/file_io.h"
#include "tools/common/json_meta.h"
#include "tools/common/sha256.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_limits.h"

namespace velqa::tools {

namespace {

constexpr char kMagic[8] = { 'V', 'E', 'L', 'Q', 'A', 'P', 'R', 'T' };
constexpr std::size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;

// The partial's bytes as they are made, passed on with their SHA-256 made alongside.
class Stream {
public:
	explicit Stream(const std::function<void(std::string_view)> &write) : write_(write) {}

	void put(std::string_view bytes)
	{
		digest_.add(bytes);
		write_(bytes);
	}
	// The digest of every byte put, put after them.
	void finish()
	{
		const Sha256Digest digest = digest_.digest();
		write_({ reinterpret_cast<const char *>(digest.data()), digest.size() });
	}

private:
	Sha256 digest_;
	const std::function<void(std::string_view)> &write_;
};

// The module IDs in order, sorted once for all the passes of one partial's writing.
using SortedIds = std::optional<ModuleIds::Ascending>;

// Where a section's content goes: to `stream`, a mebibyte at a time, or (null) nowhere, only
// counted, to know a section's length before its content is written.
class Out {
public:
	Out(Stream *stream, SortedIds &sortedIds) : stream_(stream), sortedIds_(sortedIds) {}

	SortedIds &sortedIds() { return sortedIds_; }

	void u8(std::uint8_t v) { put(reinterpret_cast<const char *>(&v), 1); }
	void u32(std::uint32_t v) { little(v); }
	void u64(std::uint64_t v) { little(v); }
	void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
	void raw(std::string_view s) { put(s.data(), s.size()); }
	void text(std::string_view s)
	{
		u32(std::uint32_t(s.size()));
		raw(s);
	}
	void dump(const NamedDump &d)
	{
		u64(d.index);
		text(d.path);
		text(d.detail);
	}
	void dumps(const std::vector<NamedDump> &list)
	{
		u32(std::uint32_t(list.size()));
		for (const NamedDump &d : list)
			dump(d);
	}
	// The bytes written, whether kept, passed on or counted.
	std::uint64_t size() const { return size_; }
	void flush()
	{
		if (stream_ && !bytes_.empty())
			stream_->put(bytes_);
		bytes_.clear();
	}

private:
	static constexpr std::size_t kPassOn = std::size_t{ 1 } << 20;

	template <typename T> void little(T v)
	{
		char b[sizeof(T)];
		for (std::size_t i = 0; i < sizeof(T); ++i)
			b[i] = char(std::uint8_t(v >> (8 * i)));
		put(b, sizeof(T));
	}
	void put(const char *p, std::size_t n)
	{
		size_ += n;
		if (!stream_)
			return;
		bytes_.append(p, n);
		if (bytes_.size() >= kPassOn)
			flush();
	}

	std::string bytes_;
	std::uint64_t size_ = 0;
	Stream *stream_;
	SortedIds &sortedIds_;
};

// Every read checked against what remains; a failure names the file and what did not hold.
class In {
public:
	In(std::span<const std::uint8_t> bytes, const std::string &source)
	    : bytes_(bytes), source_(source)
	{
	}

	[[noreturn]] void fail(const std::string &what) const
	{
		throw ToolError(source_ + ": not a usable lot partial: " + what);
	}
	void need(std::uint64_t n) const
	{
		if (n > remaining())
			fail("cut short");
	}
	std::size_t remaining() const { return bytes_.size() - at_; }

	std::uint8_t u8()
	{
		need(1);
		return bytes_[at_++];
	}
	std::uint32_t u32() { return little<std::uint32_t>(); }
	std::uint64_t u64() { return little<std::uint64_t>(); }
	double f64() { return std::bit_cast<double>(u64()); }
	std::string text()
	{
		const std::uint32_t n = u32();
		need(n);
		std::string s(reinterpret_cast<const char *>(bytes_.data() + at_), n);
		at_ += n;
		return s;
	}
	// A count of items of at least `minBytes` each, at most `max`.
	std::uint64_t count(std::size_t minBytes, std::uint64_t max, const char *what)
	{
		const std::uint64_t n = u32();
		if (n > max || n > remaining() / minBytes)
			fail(std::string("too many ") + what);
		return n;
	}
	NamedDump dump() { return { u64(), text(), text() }; }
	std::vector<NamedDump> dumps(std::uint64_t max, const char *what)
	{
		const std::uint64_t n = count(16, max, what);
		std::vector<NamedDump> list;
		for (std::uint64_t i = 0; i < n; ++i) {
			list.push_back(dump());
			if (i && list[i].index <= list[i - 1].index)
				fail(std::string(what) + " out of order");
		}
		return list;
	}
	In sub(std::uint64_t n)
	{
		need(n);
		In s(bytes_.subspan(at_, std::size_t(n)), source_);
		at_ += std::size_t(n);
		return s;
	}
	const std::string &source() const { return source_; }

private:
	template <typename T> T little()
	{
		need(sizeof(T));
		T v = 0;
		for (std::size_t i = 0; i < sizeof(T); ++i)
			v |= T(bytes_[at_++]) << (8 * i);
		return v;
	}
	std::span<const std::uint8_t> bytes_;
	std::size_t at_ = 0;
	const std::string &source_;
};

std::string canonicalLimits(const Limits &limits)
{
	return limitsJson(limits).dump();
}

} // namespace

// The sections, each a writer and a reader of the same fields in the same order. A statistic
// added to LotStats adds its section here (a new tag, the format version raised).
struct PartialCodec {
	static void counts(Out &o, const LotStats &s)
	{
		for (std::uint64_t v : { s.dumps, s.unreadable, s.notDumps, s.passed, s.failed })
			o.u64(v);
		o.dumps(s.unreadableDumps);
	}
	static void counts(In &in, LotStats &s)
	{
		for (std::uint64_t *v :
		     { &s.dumps, &s.unreadable, &s.notDumps, &s.passed, &s.failed })
			*v = in.u64();
		if (s.unreadable > s.dumps || s.notDumps > s.unreadable ||
		    s.passed + s.failed != s.dumps - s.unreadable)
			in.fail("the counts of dumps do not add up");
		s.unreadableDumps = in.dumps(LotStats::kListedUnreadable, "unreadable dumps");
		if (s.unreadableDumps.size() > s.unreadable)
			in.fail("more unreadable dumps listed than counted");
	}

	static void verdicts(Out &o, const LotStats &s)
	{
		o.u32(std::uint32_t(s.blockVerdicts.size()));
		o.u32(std::uint32_t(s.blockVerdicts[0].values.size()));
		for (const auto &b : s.blockVerdicts)
			for (std::uint64_t v : b.values)
				o.u64(v);
		o.u32(std::uint32_t(s.checkOutcomes.values.size()));
		o.u32(std::uint32_t(s.checkOutcomes.values[0].values.size()));
		for (const auto &c : s.checkOutcomes)
			for (std::uint64_t v : c.values)
				o.u64(v);
	}
	static void verdicts(In &in, LotStats &s)
	{
		if (in.u32() != s.blockVerdicts.size() ||
		    in.u32() != s.blockVerdicts[0].values.size())
			in.fail("the blocks or verdicts are not this tool's");
		for (auto &b : s.blockVerdicts)
			for (std::uint64_t &v : b.values)
				v = in.u64();
		if (in.u32() != s.checkOutcomes.values.size() ||
		    in.u32() != s.checkOutcomes.values[0].values.size())
			in.fail("the checks or outcomes are not this tool's");
		for (auto &c : s.checkOutcomes)
			for (std::uint64_t &v : c.values)
				v = in.u64();
	}

	static void worst(Out &o, const LotStats &s)
	{
		for (const TopK<NamedDump> &w : s.worst) {
			o.u32(std::uint32_t(w.items().size()));
			for (const auto &e : w.items()) {
				o.f64(e.score);
				o.dump(e.item);
			}
		}
	}
	static void worst(In &in, LotStats &s)
	{
		for (TopK<NamedDump> &w : s.worst) {
			const std::uint64_t n = in.count(24, w.capacity(), "worst dumps");
			for (std::uint64_t i = 0; i < n; ++i) {
				const double score = in.f64();
				NamedDump d = in.dump();
				const std::uint64_t index = d.index;
				w.add(score, index, std::move(d));
			}
			if (w.items().size() != n)
				in.fail("worst dumps repeated");
		}
	}

	static void quantities(Out &o, const LotStats &s)
	{
		o.u32(std::uint32_t(s.quantities.size()));
		for (const Quantity &q : s.quantities) {
			o.text(q.key);
			const Moments &m = q.moments;
			o.u64(m.count());
			for (double v : { m.mean(), m.m2(), m.min(), m.max() })
				o.f64(v);
			o.u64(q.bins.below());
			o.u64(q.bins.above());
			std::uint32_t keys = 0;
			q.bins.forEachCount([&](std::size_t, std::uint64_t) { ++keys; });
			o.u32(keys);
			q.bins.forEachCount([&](std::size_t k, std::uint64_t c) {
				o.u32(std::uint32_t(k));
				o.u64(c);
			});
		}
	}
	static void quantities(In &in, LotStats &s)
	{
		if (in.u32() != s.quantities.size())
			in.fail("the quantities are not this tool's");
		for (Quantity &q : s.quantities) {
			if (in.text() != q.key)
				in.fail("the quantities are not this tool's");
			const std::uint64_t n = in.u64();
			const double mean = in.f64(), m2 = in.f64(), min = in.f64(), max = in.f64();
			q.moments = Moments::fromParts(n, mean, m2, min, max);
			const std::uint64_t below = in.u64(), above = in.u64();
			const std::uint64_t keys = in.count(12, q.bins.bins(), "bins");
			std::uint64_t last = 0, total = 0;
			for (std::uint64_t i = 0; i < keys; ++i) {
				const std::uint32_t k = in.u32();
				const std::uint64_t c = in.u64();
				if (k >= q.bins.bins() || (i && k <= last) || c == 0 ||
				    c > UINT64_MAX - total)
					in.fail("the bins of " + q.key + " do not hold");
				q.bins.addCount(k, c);
				last = k;
				total += c;
			}
			if (total != n || below > q.bins.countAt(0) ||
			    above > q.bins.countAt(q.bins.bins() - 1) || below + above > total)
				in.fail("the bins of " + q.key + " do not hold");
			q.bins.addOutside(below, above);
		}
	}

	// The subgroups of each quantity with a limit, for Cpk.
	static void subgroups(Out &o, const LotStats &s)
	{
		for (const Quantity &q : s.quantities) {
			const Subgroups &g = q.subgroups;
			const Spread &all = g.overall();
			o.u64(all.n);
			o.f64(all.mean);
			o.f64(all.m2);
			o.u64(g.leftOut());
			o.u64(g.cutoff());
			o.u32(std::uint32_t(g.entries().size()));
			for (const Subgroups::Entry &e : g.entries()) {
				o.u64(e.key);
				o.u64(e.spread.n);
				o.f64(e.spread.mean);
				o.f64(e.spread.m2);
			}
		}
	}
	static void subgroups(In &in, LotStats &s)
	{
		for (Quantity &q : s.quantities) {
			Spread all;
			all.n = in.u64();
			all.mean = in.f64();
			all.m2 = in.f64();
			const std::uint64_t leftOut = in.u64(), cutoff = in.u64();
			const std::uint64_t n = in.count(32, Subgroups::kMaxSubgroups, "subgroups");
			std::vector<Subgroups::Entry> entries(n);
			std::uint64_t total = leftOut;
			for (Subgroups::Entry &e : entries) {
				e.key = in.u64();
				e.spread.n = in.u64();
				e.spread.mean = in.f64();
				e.spread.m2 = in.f64();
				if (e.spread.n == 0 || e.spread.n > all.n)
					in.fail("the subgroups of " + q.key + " do not hold");
				total += e.spread.n;
			}
			if (total != all.n || (all.n && !q.limited()) ||
			    !q.subgroups.restore(all, std::move(entries), leftOut, cutoff))
				in.fail("the subgroups of " + q.key + " do not hold");
		}
	}

	// Every module ID in ascending order, the order of MIDS and SGHT: sorted once for all the
	// passes of one partial's writing.
	static const ModuleIds::Ascending &sortedIds(Out &o, const ModuleIds &ids)
	{
		SortedIds &order = o.sortedIds();
		if (!order)
			order = ids.ascending();
		return *order;
	}
	static void moduleIds(Out &o, const LotStats &s)
	{
		const ModuleIds::Ascending &ids = sortedIds(o, s.ids_);
		o.u64(ids.size());
		ids.forEach([&o](std::uint64_t id, std::uint32_t first) {
			o.u64(id);
			o.u32(first);
		});
		o.u64(s.held_.size());
		for (const auto &[id, h] : s.held_) {
			o.u64(id);
			o.u64(h.count);
			o.u8(h.n);
			for (std::size_t j = 0; j < h.n; ++j)
				o.u32(h.index[j]);
		}
		o.u32(std::uint32_t(s.repeats.size()));
		for (const auto &[id, r] : s.repeats) {
			o.u64(id);
			o.dumps(r.later);
		}
	}
	static void moduleIds(In &in, LotStats &s)
	{
		const std::uint64_t ids = in.u64();
		if (ids > in.remaining() / 12)
			in.fail("too many module IDs");
		std::uint64_t last = 0;
		for (std::uint64_t i = 0; i < ids; ++i) {
			const std::uint64_t id = in.u64();
			const std::uint32_t first = in.u32();
			if ((i && id <= last) || first == 0)
				in.fail("the module IDs do not hold");
			s.ids_.insertNew(id, first);
			last = id;
		}
		const std::uint64_t held = in.u64();
		if (held > ids || held > in.remaining() / 25)
			in.fail("too many repeated module IDs");
		for (std::uint64_t i = 0; i < held; ++i) {
			const std::uint64_t id = in.u64();
			LotStats::Holders h;
			const std::uint64_t count = in.u64();
			const std::uint8_t n = in.u8();
			if (n < 2 || n > h.index.size() || count < n)
				in.fail("the repeated module IDs do not hold");
			for (std::size_t j = 0; j < n; ++j) {
				const std::uint32_t index = in.u32();
				if (index <= (j ? h.index[j - 1] : 0))
					in.fail("the repeated module IDs do not hold");
				h.add(index);
			}
			h.count = count;
			const std::uint32_t *first = s.ids_.find(id);
			if (!first || *first != h.index[0] || h.n != n ||
			    !s.held_.emplace(id, h).second)
				in.fail("the repeated module IDs do not hold");
		}
		std::map<std::uint64_t, LotStats::Repeat> named;
		const std::uint64_t listed =
		        in.count(12, LotStats::kRepeatedIdsListed, "listed IDs");
		for (std::uint64_t i = 0; i < listed; ++i) {
			const std::uint64_t id = in.u64();
			named[id].later = in.dumps(LotStats::kListed, "holders");
		}
		s.recountRepeats();
		s.relistRepeats(named);
	}

	// Every module's sightings: the dumps sighted and those judged without an ID, then for each
	// ID of MIDS, in its order, the count of its sightings and each: its place, its SHA-256's
	// first 7 bytes, golden codes and failed checks. A byte says whether any has a time; when
	// none has, a place is its index, but for the first, whose index is the ID's first; else
	// every sighting's place is its index and its time (INT64_MIN: none).
	static void sightings(Out &o, const LotStats &s)
	{
		const ModuleIds &ids = s.ids_;
		o.u64(ids.dumps);
		o.u64(ids.withoutId);
		const bool timed = ids.timed();
		o.u8(timed);
		sortedIds(o, ids).forEachModule([&](std::uint64_t, std::span<const Sighting> h) {
			o.u32(std::uint32_t(h.size()));
			for (const Sighting &x : h) {
				if (timed) {
					o.u64(x.key);
					o.u64(std::uint64_t(x.time));
				} else if (&x != &h.front()) {
					o.u64(x.key);
				}
				o.u64(x.sha);
				o.u64(x.golden);
				o.u32(x.reasons);
			}
		});
	}
	static void sightings(In &in, LotStats &s)
	{
		ModuleIds &ids = s.ids_;
		ids.dumps = in.u64();
		ids.withoutId = in.u64();
		const std::uint8_t timed = in.u8();
		if (timed > 1)
			in.fail("the sightings of the module IDs do not hold");
		std::uint64_t total = 0;
		ids.ascending().forEach([&](std::uint64_t id, std::uint32_t first) {
			const std::uint64_t count = in.count(timed ? 36 : 20, UINT32_MAX, "sightings");
			std::vector<Sighting> h(count);
			for (Sighting &x : h) {
				if (timed) {
					x.key = in.u64();
					x.time = std::int64_t(in.u64());
				} else {
					x.key = &x == &h.front() ? first : in.u64();
				}
				x.sha = in.u64();
				x.golden = in.u64();
				x.reasons = in.u32();
			}
			total += count;
			if (!ids.restore(id, std::move(h)))
				in.fail("the sightings of the module IDs do not hold");
		});
		if (total > ids.dumps || !ids.complete())
			in.fail("the sightings of the module IDs do not hold");
	}

	static void goldens(Out &o, const LotStats &s)
	{
		o.u32(std::uint32_t(s.goldens.size()));
		for (const LotStats::Golden &g : s.goldens) {
			o.u64(g.key);
			o.u64(g.count);
			o.dumps(g.dumps);
		}
		o.u64(s.otherGoldens.count);
		o.dumps(s.otherGoldens.dumps);
	}
	static void goldens(In &in, LotStats &s)
	{
		const std::uint64_t n = in.count(20, LotStats::kGoldensKept, "golden triples");
		for (std::uint64_t i = 0; i < n; ++i) {
			const std::uint64_t key = in.u64(), count = in.u64();
			const std::vector<NamedDump> dumps = in.dumps(LotStats::kListed, "dumps");
			if ((i && key <= s.goldens.back().key) || dumps.empty() ||
			    count < dumps.size() || key >> 48)
				in.fail("the golden triples do not hold");
			s.addGolden(key, count, dumps);
		}
		const std::uint64_t other = in.u64();
		const std::vector<NamedDump> dumps = in.dumps(LotStats::kListed, "dumps");
		if (other < dumps.size() || (other && n < LotStats::kGoldensKept))
			in.fail("the golden triples do not hold");
		s.otherGoldens = { 0, other, dumps };
		s.goldenModules += other;
	}

	static void lensShading(Out &o, const LotStats &s)
	{
		o.u64(s.lscModules);
		for (const auto &plane : s.lscRelativeSum)
			for (double v : plane)
				o.f64(v);
	}
	static void lensShading(In &in, LotStats &s)
	{
		s.lscModules = in.u64();
		for (auto &plane : s.lscRelativeSum)
			for (double &v : plane)
				v = in.f64();
	}

	// lot --group-by: the keys, then each group kept and the pooled one.
	static void group(Out &o, const LotGroup &g, std::size_t quantities)
	{
		for (std::uint64_t v : { g.dumps, g.unreadable, g.passed, g.failed })
			o.u64(v);
		for (const auto &b : g.blockVerdicts)
			for (std::uint64_t v : b.values)
				o.u64(v);
		for (const auto &c : g.checkOutcomes)
			for (std::uint64_t v : c.values)
				o.u64(v);
		o.u32(std::uint32_t(quantities));
		const GroupQuantity none;
		for (std::size_t i = 0; i < quantities; ++i) {
			const GroupQuantity &q = i < g.quantities.size() ? g.quantities[i] : none;
			const Moments &m = q.moments;
			o.u64(m.count());
			for (double v : { m.mean(), m.m2(), m.min(), m.max() })
				o.f64(v);
			o.u32(std::uint32_t(q.bins.bins().size()));
			for (const auto &[bin, count] : q.bins.bins()) {
				o.u32(bin);
				o.u64(count);
			}
		}
	}
	static LotGroup group(In &in, const LotStats &s)
	{
		LotGroup g;
		for (std::uint64_t *v : { &g.dumps, &g.unreadable, &g.passed, &g.failed })
			*v = in.u64();
		if (g.unreadable > g.dumps || g.passed + g.failed != g.dumps - g.unreadable)
			in.fail("the counts of a group do not add up");
		for (auto &b : g.blockVerdicts)
			for (std::uint64_t &v : b.values)
				v = in.u64();
		for (auto &c : g.checkOutcomes)
			for (std::uint64_t &v : c.values)
				v = in.u64();
		if (in.u32() != s.quantities.size())
			in.fail("the quantities of a group are not this tool's");
		g.quantities.resize(s.quantities.size());
		for (std::size_t i = 0; i < g.quantities.size(); ++i) {
			GroupQuantity &q = g.quantities[i];
			const std::uint64_t n = in.u64();
			const double mean = in.f64(), m2 = in.f64(), min = in.f64(), max = in.f64();
			q.moments = Moments::fromParts(n, mean, m2, min, max);
			const std::uint64_t bins = in.count(12, UINT32_MAX, "bins");
			const std::uint64_t most = s.quantities[i].bins.bins() / kGroupBinFactor + 1;
			std::uint64_t total = 0;
			for (std::uint64_t j = 0; j < bins; ++j) {
				const std::uint32_t bin = in.u32();
				const std::uint64_t count = in.u64();
				if (bin >= most || (j && bin <= q.bins.bins().back().first) ||
				    count == 0 || count > UINT64_MAX - total)
					in.fail("the bins of a group do not hold");
				q.bins.add(bin, count);
				total += count;
			}
			if (total != n || n > g.readable())
				in.fail("the bins of a group do not hold");
		}
		return g;
	}
	static void groups(Out &o, const LotStats &s)
	{
		o.text(groupByText(s.groupBy));
		o.u32(std::uint32_t(s.groups.groups().size()));
		for (const LotGroup &g : s.groups.groups()) {
			o.text(g.key);
			group(o, g, s.quantities.size());
		}
		group(o, s.groups.pooled(), s.quantities.size());
	}
	static void groups(In &in, LotStats &s)
	{
		const std::string by = in.text();
		try {
			s.groupBy = by.empty() ? GroupBy{} : splitGroupBy(by);
		} catch (const ToolError &e) {
			in.fail(e.what());
		}
		if (s.manifest.key.empty() &&
		    std::any_of(s.groupBy.begin(), s.groupBy.end(),
		                [](const std::string &k) { return isManifestGroupKey(k); }))
			in.fail("groups by a manifest's column without a manifest");
		const std::uint64_t n = in.count(40, LotGroups::kMaxGroups, "groups");
		if (n && s.groupBy.empty())
			in.fail("groups without --group-by");
		std::uint64_t dumps = 0;
		for (std::uint64_t i = 0; i < n; ++i) {
			const std::string key = in.text();
			if (groupKeyParts(key).size() != s.groupBy.size() || key.back() != '\0' ||
			    (i && key <= s.groups.groups().back().key))
				in.fail("the groups' keys do not hold");
			LotGroup g = group(in, s);
			g.key = key;
			if (!g.dumps)
				in.fail("a group without dumps");
			dumps += g.dumps;
			s.groups.add(g);
		}
		LotGroup pooled = group(in, s);
		if (pooled.dumps && n < LotGroups::kMaxGroups)
			in.fail("groups pooled below the bound");
		dumps += pooled.dumps;
		if (s.groupBy.size() && dumps != s.dumps)
			in.fail("the groups' dumps are not the lot's");
		if (pooled.dumps)
			s.groups.pooled() = std::move(pooled);
	}

	// lot --manifest: the column joined on (empty: none), whether the days came from it.
	static void manifest(Out &o, const LotStats &s)
	{
		o.text(s.manifest.key);
		o.u8(s.manifest.days);
	}
	static void manifest(In &in, LotStats &s)
	{
		s.manifest.key = in.text();
		const std::uint8_t days = in.u8();
		if ((s.manifest.key != "" && s.manifest.key != "path" &&
		     s.manifest.key != "module_id") ||
		    days > 1 || (days && s.manifest.key.empty()))
			in.fail("its manifest's settings do not hold");
		s.manifest.days = days;
	}

	static void origins(Out &o, const LotStats &s)
	{
		o.u32(std::uint32_t(s.origins.size()));
		for (const PartialOrigin &p : s.origins) {
			o.u32(p.shard.k);
			o.u32(p.shard.n);
			o.u64(p.inputs);
			o.text(p.keysDigest);
		}
	}
	static void origins(In &in, LotStats &s)
	{
		const std::uint64_t n = in.count(20, UINT32_MAX, "origins");
		for (std::uint64_t i = 0; i < n; ++i) {
			PartialOrigin p;
			p.shard.k = in.u32();
			p.shard.n = in.u32();
			p.inputs = in.u64();
			p.keysDigest = in.text();
			if (p.shard.k < 1 || p.shard.k > p.shard.n)
				in.fail("shard " + p.shard.text() + " is no shard");
			s.origins.push_back(std::move(p));
		}
	}
};

namespace {

struct Section {
	char tag[5];
	void (*write)(Out &, const LotStats &);
	void (*read)(In &, LotStats &);
};

// clang-format off
constexpr Section kSections[] = {
	{ "CNTS", PartialCodec::counts, PartialCodec::counts },
	{ "VRDS", PartialCodec::verdicts, PartialCodec::verdicts },
	{ "WRST", PartialCodec::worst, PartialCodec::worst },
	{ "QNTS", PartialCodec::quantities, PartialCodec::quantities },
	{ "SUBG", PartialCodec::subgroups, PartialCodec::subgroups },
	{ "MIDS", PartialCodec::moduleIds, PartialCodec::moduleIds },
	{ "SGHT", PartialCodec::sightings, PartialCodec::sightings },
	{ "GLDS", PartialCodec::goldens, PartialCodec::goldens },
	{ "LSCG", PartialCodec::lensShading, PartialCodec::lensShading },
	{ "ORGN", PartialCodec::origins, PartialCodec::origins },
	{ "MNFS", PartialCodec::manifest, PartialCodec::manifest },
	{ "GRPS", PartialCodec::groups, PartialCodec::groups },
};
// clang-format on

// The tag's four letters as the file holds them, first letter first.
std::uint32_t tagValue(const char (&tag)[5])
{
	std::uint32_t v = 0;
	for (std::size_t i = 0; i + 1 < std::size(tag); ++i)
		v |= std::uint32_t(std::uint8_t(tag[i])) << (8 * i);
	return v;
}

// A setting of the file against this tool's, for the message.
void expectSame(In &in, const std::string &what, const std::string &theirs, const std::string &ours)
{
	if (theirs != ours)
		in.fail(what + " " + theirs + ", not this tool's " + ours);
}

} // namespace

void writePartial(const LotStats &s, const std::function<void(std::string_view)> &write)
{
	Stream stream(write);
	SortedIds sortedIds;
	Out o(&stream, sortedIds);
	o.raw({ kMagic, sizeof(kMagic) });
	o.u32(kPartialFormatVersion);
	o.text(kVersion);
	o.u32(std::uint32_t(kLotStatsSchema.version));
	o.u32(std::uint32_t(kLotRowSchema.version));
	o.text(gridName(s.grid));
	o.text(canonicalLimits(s.limits));
	o.u32(std::uint32_t(std::size(kSections)));
	// Each section counted first, so that no more than a mebibyte of the partial is ever
	// held, whatever the lot's size.
	for (const Section &section : kSections) {
		Out counted(nullptr, sortedIds);
		section.write(counted, s);
		o.u32(tagValue(section.tag));
		o.u64(counted.size());
		const std::uint64_t start = o.size();
		section.write(o, s);
		if (o.size() - start != counted.size())
			throw ToolError(std::string("partial: section ") + section.tag +
			                " wrote other bytes than it counted");
	}
	o.flush();
	stream.finish();
}

std::string partialBytes(const LotStats &s)
{
	std::string bytes;
	writePartial(s, [&](std::string_view b) { bytes.append(b); });
	return bytes;
}

LotStats partialFromBytes(std::span<const std::uint8_t> bytes, const std::string &source)
{
	In whole(bytes, source);
	if (bytes.size() < sizeof(kMagic) + kDigestBytes ||
	    std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
		whole.fail("no partial's magic");
	const std::size_t body = bytes.size() - kDigestBytes;
	const Sha256Digest digest = sha256(bytes.data(), body);
	if (!std::equal(digest.begin(), digest.end(), bytes.begin() + std::ptrdiff_t(body)))
		whole.fail("its SHA-256 does not match (cut or changed)");
	In in(bytes.subspan(sizeof(kMagic), body - sizeof(kMagic)), source);
	const std::uint32_t format = in.u32();
	if (format != kPartialFormatVersion)
		in.fail("format version " + std::to_string(format) + ", not this tool's " +
		        std::to_string(kPartialFormatVersion));
	expectSame(in, "made by velqa-otp", in.text(), kVersion);
	expectSame(in, "lot statistics schema", std::to_string(in.u32()),
	           std::to_string(kLotStatsSchema.version));
	expectSame(in, "lot row schema", std::to_string(in.u32()),
	           std::to_string(kLotRowSchema.version));
	LotSettings settings;
	const std::string grid = in.text(), limits = in.text();
	try {
		settings.grid = parseGrid(grid);
		settings.limits =
		        limitsFromJson(nlohmann::json::parse(limits), source + ": limits");
	} catch (const std::exception &e) {
		in.fail(std::string("its settings: ") + e.what());
	}
	if (canonicalLimits(settings.limits) != limits)
		in.fail("its limits are not as this tool writes them");
	LotStats s(settings);
	if (in.u32() != std::size(kSections))
		in.fail("not this tool's sections");
	for (const Section &section : kSections) {
		if (in.u32() != tagValue(section.tag))
			in.fail(std::string("no section ") + section.tag + " where expected");
		In content = in.sub(in.u64());
		section.read(content, s);
		if (content.remaining())
			in.fail(std::string("section ") + section.tag + " longer than its content");
	}
	if (in.remaining())
		in.fail("bytes after the last section");
	return s;
}

void writePartial(const std::string &path, const LotStats &stats)
{
	writeFileAtomically(path, [&](OutputFile &out) {
		writePartial(stats, [&](std::string_view b) { out.write(b); });
	});
}

LotStats readPartial(const std::string &path)
{
	const std::vector<std::uint8_t> bytes = readInputFile(path, kMaxPartialBytes);
	return partialFromBytes(bytes, path);
}

LotStats mergePartials(const std::vector<std::string> &paths)
{
	if (paths.empty())
		throw ToolError("no partials to merge");
	LotStats all = readPartial(paths[0]);
	for (std::size_t i = 1; i < paths.size(); ++i) {
		try {
			all.merge(readPartial(paths[i]));
		} catch (const ToolError &e) {
			throw ToolError(paths[i] + " against " + paths[0] + ": " + e.what());
		}
	}
	return all;
}

} // namespace velqa::tools
