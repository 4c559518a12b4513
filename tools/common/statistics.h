#pragma once
// Statistics over a stream of values whose memory does not grow with the stream: running
// moments, a distribution over fixed fine bins, a bounded list of the worst items, and process
// capability against limits.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velqa::tools {

// Count, mean and variance by Welford's update (no catastrophic cancellation), min and max.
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

	std::uint64_t count() const { return n_; }
	double mean() const { return mean_; }
	// The sample standard deviation (n - 1); 0 below two values.
	double stddev() const { return n_ > 1 ? std::sqrt(m2_ / double(n_ - 1)) : 0.0; }
	double min() const { return min_; }
	double max() const { return max_; }

private:
	std::uint64_t n_ = 0;
	double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

// Values on a fixed grid of `bins` keys: key k stands for the value offset + k * step. A value
// is counted at the key nearest below it (key = floor((value - offset) / step)); values outside
// the grid are counted at its first or last key. For a quantity that is itself a code (a 16-bit
// word, a position), one key per code makes every percentile exact; for a derived quantity a
// percentile is exact to one step within the grid.
class BinnedDistribution {
public:
	BinnedDistribution(double offset, double step, std::size_t bins)
	    : offset_(offset), step_(step), counts_(bins, 0)
	{
	}

	void addKey(std::int64_t key)
	{
		if (key < 0) {
			key = 0;
			++below_;
		} else if (std::uint64_t(key) >= counts_.size()) {
			key = std::int64_t(counts_.size()) - 1;
			++above_;
		}
		++counts_[std::size_t(key)];
		++n_;
	}
	void addValue(double value)
	{
		const double k = std::floor((value - offset_) / step_);
		addKey(k < -1                       ? -1
		       : k > double(counts_.size()) ? std::int64_t(counts_.size())
		                                    : std::int64_t(k));
	}

	// The value of the key at which the nearest-rank percentile p (0 to 100) falls.
	std::optional<double> percentile(double p) const;

	double value(std::size_t key) const { return offset_ + step_ * double(key); }
	double step() const { return step_; }
	std::size_t bins() const { return counts_.size(); }
	const std::vector<std::uint32_t> &counts() const { return counts_; }
	std::uint64_t count() const { return n_; }
	// Values that fell outside the grid and were counted at its edges.
	std::uint64_t outside() const { return below_ + above_; }

	// Counts regrouped into `groups` equal bins over [lo, hi) for a figure.
	std::vector<std::uint64_t> regroup(double lo, double hi, std::size_t groups) const;

private:
	double offset_, step_;
	std::vector<std::uint32_t> counts_;
	std::uint64_t n_ = 0, below_ = 0, above_ = 0;
};

// Process capability of values against a lower and/or upper limit: the distance from the mean
// to the nearer limit in units of three standard deviations. None without a limit, below two
// values, or with no spread.
std::optional<double> cpk(const Moments &m, std::optional<double> lower,
                          std::optional<double> upper);

// The k items with the highest score, kept as they stream past; equal scores keep the
// earliest.
template <typename T> class TopK {
public:
	TopK() = default;
	explicit TopK(std::size_t k) : k_(k) {}

	// Whether an item of this score would be kept (so that building it can be skipped).
	bool wants(double score) const { return items_.size() < k_ || score > items_.back().score; }
	void add(double score, T item)
	{
		if (!wants(score))
			return;
		Entry e{ score, std::move(item) };
		auto it = items_.begin();
		while (it != items_.end() && it->score >= score)
			++it;
		items_.insert(it, std::move(e));
		if (items_.size() > k_)
			items_.pop_back();
	}

	struct Entry {
		double score;
		T item;
	};
	// Highest score first.
	const std::vector<Entry> &items() const { return items_; }

private:
	std::size_t k_ = 0;
	std::vector<Entry> items_;
};

} // namespace velqa::tools
