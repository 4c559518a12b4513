#include "tools/common/capability.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velqa::tools {

void Spread::merge(const Spread &o)
{
	if (o.n == 0)
		return;
	if (n == 0) {
		*this = o;
		return;
	}
	const double na = double(n), nb = double(o.n), total = na + nb;
	const double delta = o.mean - mean;
	mean += delta * nb / total;
	m2 += o.m2 + delta * delta * na * nb / total;
	n += o.n;
}

double Spread::stddev() const
{
	return n > 1 ? std::sqrt(m2 / double(n - 1)) : 0.0;
}

std::optional<CapabilityIndex> capabilityIndex(double mean, double sigma, std::uint64_t n,
                                               double dof, std::optional<double> lower,
                                               std::optional<double> upper)
{
	if ((!lower && !upper) || n < kMinCapabilityValues || !(dof >= 1) || !(sigma > 0) ||
	    !std::isfinite(sigma))
		return std::nullopt;
	double index = std::numeric_limits<double>::infinity();
	if (upper)
		index = std::min(index, (*upper - mean) / (3 * sigma));
	if (lower)
		index = std::min(index, (mean - *lower) / (3 * sigma));
	const double half =
	        kCapabilityZ95 * std::sqrt(1 / (9 * double(n)) + index * index / (2 * dof));
	return CapabilityIndex{
		index, index - half, index + half, n, sigma, dof, !(lower && upper)
	};
}

void Subgroups::add(std::uint64_t key, double x)
{
	overall_.add(x);
	if (key >= cutoff_) {
		++leftOut_;
		return;
	}
	auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
	                           [](const Entry &e, std::uint64_t k) { return e.key < k; });
	if (it == entries_.end() || it->key != key)
		it = entries_.insert(it, Entry{ key, {} });
	it->spread.add(x);
	trim();
}

void Subgroups::merge(const Subgroups &o)
{
	overall_.merge(o.overall_);
	leftOut_ += o.leftOut_;
	cutoff_ = std::min(cutoff_, o.cutoff_);
	std::vector<Entry> merged;
	merged.reserve(entries_.size() + o.entries_.size());
	auto a = entries_.cbegin();
	auto b = o.entries_.cbegin();
	while (a != entries_.cend() || b != o.entries_.end()) {
		Entry e;
		if (b == o.entries_.end() || (a != entries_.cend() && a->key < b->key)) {
			e = *a++;
		} else if (a == entries_.cend() || b->key < a->key) {
			e = *b++;
		} else {
			e = *a++;
			e.spread.merge((b++)->spread);
		}
		if (e.key >= cutoff_)
			leftOut_ += e.spread.n;
		else
			merged.push_back(e);
	}
	entries_.swap(merged);
	trim();
}

void Subgroups::trim()
{
	while (entries_.size() > kMaxSubgroups) {
		cutoff_ = entries_.back().key;
		leftOut_ += entries_.back().spread.n;
		entries_.pop_back();
	}
}

bool Subgroups::restore(Spread overall, std::vector<Entry> entries, std::uint64_t leftOut,
                        std::uint64_t cutoff)
{
	if (entries.size() > kMaxSubgroups)
		return false;
	for (std::size_t i = 0; i < entries.size(); ++i)
		if (entries[i].key >= cutoff || (i > 0 && entries[i - 1].key >= entries[i].key))
			return false;
	overall_ = overall;
	entries_ = std::move(entries);
	leftOut_ = leftOut;
	cutoff_ = cutoff;
	return true;
}

double Subgroups::pooledM2() const
{
	double sum = 0;
	for (const Entry &e : entries_)
		sum += e.spread.m2;
	return sum;
}

double Subgroups::pooledDof() const
{
	double dof = 0;
	for (const Entry &e : entries_)
		if (e.spread.n > 1)
			dof += double(e.spread.n - 1);
	return dof;
}

std::size_t Subgroups::subgroupsWithSpread() const
{
	return std::size_t(std::count_if(entries_.begin(), entries_.end(),
	                                 [](const Entry &e) { return e.spread.n > 1; }));
}

std::optional<CapabilityIndex> Subgroups::ppk(std::optional<double> lower,
                                              std::optional<double> upper) const
{
	return capabilityIndex(overall_.mean, overall_.stddev(), overall_.n, double(overall_.n) - 1,
	                       lower, upper);
}

std::optional<CapabilityIndex> Subgroups::cpk(std::optional<double> lower,
                                              std::optional<double> upper) const
{
	const double dof = pooledDof();
	if (dof < 1)
		return std::nullopt;
	return capabilityIndex(overall_.mean, std::sqrt(pooledM2() / dof), overall_.n, dof, lower,
	                       upper);
}

} // namespace velqa::tools
