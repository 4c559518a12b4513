#pragma once
// Statistics over a stream of values whose memory does not grow with the stream: running
// moments, a distribution over fixed fine bins, a bounded list of the worst items, and process
// capability against limits. Each can be merged with another of its kind made over other values,
// so that a stream split over threads or machines comes to what one pass gives.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velqa::tools {

// Count, mean and variance by Welford's update (no catastrophic cancellation), min and max.
//
// merge() is the pairwise update of Chan, Golub and LeVeque. Counts, min and max merge
// exactly; the mean and the sum of squared deviations are rounded at each merge, so a merged
// result differs from the single pass over the same values in the last bits: for the lot's
// quantities (at most a few million values, each merge a handful of roundings) the mean agrees
// within 1e-12 of the largest magnitude and the standard deviation within 1e-9 relative (plus
// 1e-12 of the largest magnitude). tests/tools/statistics_test.cpp holds that bound.
class Moments {
public:
	void add(double x)
	{
		++n_;
		const double delta = x - mean_;
		mean_ += delta / double(n_);
		m2_ += delta * (x - mean_);
		if (n_ == 1 || x < min_)
			min_ = x;
		if (n_ == 1 || x > max_)
			max_ = x;
	}
	void merge(const Moments &o);

	std::uint64_t count() const { return n_; }
	double mean() const { return mean_; }
	// The sample standard deviation (n - 1); 0 below two values.
	double stddev() const { return n_ > 1 ? std::sqrt(m2_ / double(n_ - 1)) : 0.0; }
	double min() const { return min_; }
	double max() const { return max_; }
	// The sum of squared deviations from the mean, as kept.
	double m2() const { return m2_; }
	// Moments as kept elsewhere (a partial file), from the values above.
	static Moments fromParts(std::uint64_t n, double mean, double m2, double min, double max);

private:
	std::uint64_t n_ = 0;
	double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

// Values on a fixed grid of `bins` keys: key k stands for the value offset + k * step. A value
// is counted at the key nearest below it (key = floor((value - offset) / step)); values outside
// the grid are counted at its first or last key, and apart as below and above. For a quantity
// that is itself a code (a 16-bit word, a position), one key per code makes every percentile
// exact; for a derived quantity a percentile is exact to one step within the grid.
//
// The counts are kept in pages of kPageKeys keys, each allocated when a value first falls in
// it: a lot's values crowd a few pages, so a grid of 65,536 codes costs a few kilobytes where
// the values are, at the speed of a dense array. Merging adds the counts key by key: exact.
class BinnedDistribution {
public:
	static constexpr std::size_t kPageKeys = 256;

	BinnedDistribution(double offset, double step, std::size_t bins)
	    : offset_(offset), step_(step), bins_(bins), pages_((bins + kPageKeys - 1) / kPageKeys)
	{
	}
	BinnedDistribution(const BinnedDistribution &o);
	BinnedDistribution &operator=(const BinnedDistribution &o);
	BinnedDistribution(BinnedDistribution &&) = default;
	BinnedDistribution &operator=(BinnedDistribution &&) = default;

	// Each returns the key it counted the value at, on the grid.
	std::size_t addKey(std::int64_t key)
	{
		if (key < 0) {
			key = 0;
			++below_;
		} else if (std::uint64_t(key) >= bins_) {
			key = std::int64_t(bins_) - 1;
			++above_;
		}
		addAt(std::size_t(key), 1);
		++n_;
		return std::size_t(key);
	}
	std::size_t addValue(double value)
	{
		const double k = std::floor((value - offset_) / step_);
		return addKey(k < -1              ? -1
		              : k > double(bins_) ? std::int64_t(bins_)
		                                  : std::int64_t(k));
	}
	// Adds the counts of a distribution on the same grid (same offset, step and bins).
	void merge(const BinnedDistribution &o);
	// Restores kept counts (a partial file): `count` values at `key`, of which the grid's
	// edges hold `below` and `above` more than fell there.
	void addCount(std::size_t key, std::uint64_t count)
	{
		addAt(key, count);
		n_ += count;
	}
	void addOutside(std::uint64_t below, std::uint64_t above)
	{
		below_ += below;
		above_ += above;
	}

	// The value of the key at which the nearest-rank percentile p (0 to 100) falls.
	std::optional<double> percentile(double p) const;

	double value(std::size_t key) const { return offset_ + step_ * double(key); }
	double offset() const { return offset_; }
	double step() const { return step_; }
	std::size_t bins() const { return bins_; }
	std::uint64_t countAt(std::size_t key) const
	{
		const auto &page = pages_[key / kPageKeys];
		return page ? (*page)[key % kPageKeys] : 0;
	}
	// Calls f(key, count) for every key holding values, in key order.
	template <typename F> void forEachCount(F f) const
	{
		for (std::size_t p = 0; p < pages_.size(); ++p)
			if (pages_[p])
				for (std::size_t i = 0; i < kPageKeys; ++i)
					if (const std::uint64_t c = (*pages_[p])[i])
						f(p * kPageKeys + i, c);
	}
	std::uint64_t count() const { return n_; }
	// Values that fell outside the grid and were counted at its edges.
	std::uint64_t outside() const { return below_ + above_; }
	std::uint64_t below() const { return below_; }
	std::uint64_t above() const { return above_; }
	// The bytes the counts take.
	std::size_t bytes() const;
	bool sameGrid(const BinnedDistribution &o) const
	{
		return offset_ == o.offset_ && step_ == o.step_ && bins_ == o.bins_;
	}

	// Counts regrouped into `groups` equal bins over [lo, hi) for a figure.
	std::vector<std::uint64_t> regroup(double lo, double hi, std::size_t groups) const;

private:
	using Page = std::array<std::uint64_t, kPageKeys>;
	void addAt(std::size_t key, std::uint64_t count)
	{
		auto &page = pages_[key / kPageKeys];
		if (!page)
			page = std::make_unique<Page>();
		(*page)[key % kPageKeys] += count;
	}

	double offset_, step_;
	std::size_t bins_;
	std::vector<std::unique_ptr<Page>> pages_;
	std::uint64_t n_ = 0, below_ = 0, above_ = 0;
};

// Process capability of values against a lower and/or upper limit: the distance from the mean
// to the nearer limit in units of three standard deviations. None without a limit, below two
// values, or with no spread.
std::optional<double> cpk(const Moments &m, std::optional<double> lower,
                          std::optional<double> upper);

// The k items with the highest score, kept as they stream past. Each item comes with its
// position in the whole input (`index`), which breaks ties: of equal scores the lower index
// ranks first. The order is total, so what is kept does not depend on the order the items
// came in, and merging two lists keeps what one list over all the items would.
template <typename T> class TopK {
public:
	TopK() = default;
	explicit TopK(std::size_t k) : k_(k) {}

	struct Entry {
		double score;
		std::uint64_t index;
		T item;
	};

	// Whether an item of this score and index would be kept (so that building it can be
	// skipped).
	bool wants(double score, std::uint64_t index) const
	{
		return items_.size() < k_ || before(score, index, items_.back());
	}
	void add(double score, std::uint64_t index, T item)
	{
		if (!wants(score, index))
			return;
		auto it = items_.begin();
		while (it != items_.end() && !before(score, index, *it))
			++it;
		items_.insert(it, Entry{ score, index, std::move(item) });
		if (items_.size() > k_)
			items_.pop_back();
	}
	void merge(const TopK &o)
	{
		for (const Entry &e : o.items_)
			add(e.score, e.index, e.item);
	}

	// Highest score first.
	const std::vector<Entry> &items() const { return items_; }
	std::size_t capacity() const { return k_; }

private:
	static bool before(double score, std::uint64_t index, const Entry &e)
	{
		return score > e.score || (score == e.score && index < e.index);
	}

	std::size_t k_ = 0;
	std::vector<Entry> items_;
};

} // namespace velqa::tools
