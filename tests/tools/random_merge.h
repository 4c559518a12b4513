#pragma once
// Merges parts of a split (anything with merge()) pairwise in a random order and grouping,
// down to one: what any order and grouping of merges must agree with.

#include <cstddef>
#include <utility>
#include <vector>

namespace velqa::test {

template <typename T, typename Random> T mergedAtRandom(std::vector<T> parts, Random &random)
{
	while (parts.size() > 1) {
		const std::size_t a = random() % parts.size();
		std::size_t b = random() % (parts.size() - 1);
		b += b >= a;
		parts[a].merge(parts[b]);
		parts.erase(parts.begin() + std::ptrdiff_t(b));
	}
	return std::move(parts[0]);
}

} // namespace velqa::test
