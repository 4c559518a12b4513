#pragma once
// Process capability of a quantity against its limits, in two senses:
//
//   Ppk, the long-term figure, from the overall sample standard deviation s of all n values;
//   Cpk, the short-term figure, from the pooled within-subgroup standard deviation
//        s_p = sqrt(sum_i (n_i - 1) s_i^2 / sum_i (n_i - 1)), on nu = sum_i (n_i - 1) degrees
//        of freedom, with no unbiasing constant (c4) applied.
//
// Either index is min((USL - mean) / 3 sigma, (mean - LSL) / 3 sigma) over the limits that exist:
// with one limit the index is one-sided (Ppu, Ppl, Cpu, Cpl). The two differ exactly when the
// process moves between subgroups (days, stations): the overall spread then holds the moves,
// the pooled one does not.
//
// The 95 % confidence interval is Bissell's normal approximation (Bissell 1990, as in
// Montgomery's Introduction to Statistical Quality Control, section 8.3):
//     index +- z * sqrt(1 / (9 n) + index^2 / (2 nu)),   z = 1.959964 (the normal's 97.5 %),
// with nu = n - 1 for Ppk and the pooled degrees of freedom for Cpk. It is the same for the
// one-sided indices.
//
// No index is given below kMinCapabilityValues values, without a limit, or without spread; no
// Cpk where no subgroup holds two or more values.
//
// Everything here merges exactly in counts and within a few units in the last place of a double
// in means and sums of squares (the pairwise update of Chan, Golub and LeVeque), so a lot split
// over threads, shards or machines gives the figures one pass gives.

#include <cstdint>
#include <optional>
#include <vector>

namespace velqa::tools {

inline constexpr std::uint64_t kMinCapabilityValues = 10;
inline constexpr double kCapabilityZ95 = 1.959963984540054;

// Count, mean and sum of squared deviations of one group of values (Welford's update), with the
// pairwise merge.
struct Spread {
	std::uint64_t n = 0;
	double mean = 0, m2 = 0;

	void add(double x)
	{
		++n;
		const double delta = x - mean;
		mean += delta / double(n);
		m2 += delta * (x - mean);
	}
	void merge(const Spread &o);
	// The sample standard deviation (n - 1); 0 below two values.
	double stddev() const;
	bool operator==(const Spread &) const = default;
};

struct CapabilityIndex {
	double index;
	double low, high; // 95 % confidence interval
	std::uint64_t n;  // values
	double sigma;     // the standard deviation used
	double dof;       // its degrees of freedom
	bool oneSided;
};

// The index of values with this mean and sigma (on `dof` degrees of freedom, from n values)
// against the limits; the formula above.
std::optional<CapabilityIndex> capabilityIndex(double mean, double sigma, std::uint64_t n,
                                               double dof, std::optional<double> lower,
                                               std::optional<double> upper);

// The values of one quantity by subgroup, each subgroup named by a key (production day, or day
// and group). At most kMaxSubgroups subgroups are kept: those of the smallest keys. A key that
// would pass the bound is left out of the pooled spread and counted in `leftOut`, and once left
// out stays out, so what is kept does not depend on the order of values or of merges. The
// overall spread always holds every value.
class Subgroups {
public:
	static constexpr std::size_t kMaxSubgroups = 512;
	struct Entry {
		std::uint64_t key;
		Spread spread;
		bool operator==(const Entry &) const = default;
	};

	void add(std::uint64_t key, double x);
	void merge(const Subgroups &o);

	const Spread &overall() const { return overall_; }
	// Kept subgroups, by key.
	const std::vector<Entry> &entries() const { return entries_; }
	// Values of subgroups past the bound, left out of the pooled spread.
	std::uint64_t leftOut() const { return leftOut_; }
	// The pooled within-subgroup variance's parts: sum of (n_i - 1) s_i^2, and sum of (n_i - 1).
	double pooledM2() const;
	double pooledDof() const;
	// Subgroups holding two or more values.
	std::size_t subgroupsWithSpread() const;

	std::optional<CapabilityIndex> ppk(std::optional<double> lower,
	                                   std::optional<double> upper) const;
	std::optional<CapabilityIndex> cpk(std::optional<double> lower,
	                                   std::optional<double> upper) const;

	// The smallest key left out, UINT64_MAX while none is.
	std::uint64_t cutoff() const { return cutoff_; }

	// For a reader that restores what a writer kept (the partial file): entries sorted by
	// key, all below the cutoff, at most kMaxSubgroups. False when they are not.
	bool restore(Spread overall, std::vector<Entry> entries, std::uint64_t leftOut,
	             std::uint64_t cutoff);
	bool operator==(const Subgroups &) const = default;

private:
	void trim();
	Spread overall_;
	std::vector<Entry> entries_; // sorted by key
	// Keys at or above this were left out once (UINT64_MAX: none).
	std::uint64_t cutoff_ = UINT64_MAX;
	std::uint64_t leftOut_ = 0;
};

} // namespace velqa::tools
