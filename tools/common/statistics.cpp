#include "tools/common/statistics.h"

#include <algorithm>

namespace velqa::tools {

void Moments::merge(const Moments &o)
{
	if (o.n_ == 0)
		return;
	if (n_ == 0) {
		*this = o;
		return;
	}
	const double na = double(n_), nb = double(o.n_), n = na + nb;
	const double delta = o.mean_ - mean_;
	mean_ += delta * (nb / n);
	m2_ += o.m2_ + delta * delta * (na * nb / n);
	n_ += o.n_;
	min_ = std::min(min_, o.min_);
	max_ = std::max(max_, o.max_);
}

Moments Moments::fromParts(std::uint64_t n, double mean, double m2, double min, double max)
{
	Moments m;
	m.n_ = n;
	m.mean_ = mean;
	m.m2_ = m2;
	m.min_ = min;
	m.max_ = max;
	return m;
}

BinnedDistribution::BinnedDistribution(const BinnedDistribution &o)
    : offset_(o.offset_), step_(o.step_), bins_(o.bins_), pages_(o.pages_.size()), n_(o.n_),
      below_(o.below_), above_(o.above_)
{
	for (std::size_t p = 0; p < pages_.size(); ++p)
		if (o.pages_[p])
			pages_[p] = std::make_unique<Page>(*o.pages_[p]);
}

BinnedDistribution &BinnedDistribution::operator=(const BinnedDistribution &o)
{
	if (this != &o)
		*this = BinnedDistribution(o);
	return *this;
}

void BinnedDistribution::merge(const BinnedDistribution &o)
{
	for (std::size_t p = 0; p < o.pages_.size(); ++p) {
		if (!o.pages_[p])
			continue;
		if (!pages_[p])
			pages_[p] = std::make_unique<Page>();
		for (std::size_t i = 0; i < kPageKeys; ++i)
			(*pages_[p])[i] += (*o.pages_[p])[i];
	}
	n_ += o.n_;
	below_ += o.below_;
	above_ += o.above_;
}

std::size_t BinnedDistribution::bytes() const
{
	std::size_t b = pages_.size() * sizeof(pages_[0]);
	for (const auto &p : pages_)
		b += p ? sizeof(Page) : 0;
	return b;
}

std::optional<double> BinnedDistribution::percentile(double p) const
{
	if (n_ == 0)
		return std::nullopt;
	// Nearest rank: the smallest value with at least p % of the values at or below it.
	const double exact = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * double(n_));
	const std::uint64_t rank = std::max<std::uint64_t>(1, std::uint64_t(exact));
	std::uint64_t seen = 0;
	for (std::size_t q = 0; q < pages_.size(); ++q) {
		if (!pages_[q])
			continue;
		for (std::size_t i = 0; i < kPageKeys; ++i) {
			seen += (*pages_[q])[i];
			if (seen >= rank)
				return value(q * kPageKeys + i);
		}
	}
	return value(bins_ - 1);
}

std::vector<std::uint64_t> BinnedDistribution::regroup(double lo, double hi,
                                                       std::size_t groups) const
{
	std::vector<std::uint64_t> out(groups, 0);
	const double width = (hi - lo) / double(groups);
	forEachCount([&](std::size_t k, std::uint64_t c) {
		const double g = std::floor((value(k) - lo) / width);
		const std::size_t at = g < 0                 ? 0
		                       : g >= double(groups) ? groups - 1
		                                             : std::size_t(g);
		out[at] += c;
	});
	return out;
}

std::optional<double> cpk(const Moments &m, std::optional<double> lower,
                          std::optional<double> upper)
{
	if ((!lower && !upper) || m.count() < 2 || !(m.stddev() > 0))
		return std::nullopt;
	const double spread = 3 * m.stddev();
	double best = std::numeric_limits<double>::infinity();
	if (upper)
		best = std::min(best, (*upper - m.mean()) / spread);
	if (lower)
		best = std::min(best, (m.mean() - *lower) / spread);
	return best;
}

} // namespace velqa::tools
