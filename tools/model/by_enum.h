#pragma once
// Tables and arrays indexed by an enum's values, never by bare numbers.

#include <array>
#include <cstddef>

namespace velqa::tools {

// One element per value of E, indexed by the value itself.
template <typename E, std::size_t N, typename T> struct ByEnum {
	std::array<T, N> values{};

	constexpr T &operator[](E e) { return values[static_cast<std::size_t>(e)]; }
	constexpr const T &operator[](E e) const { return values[static_cast<std::size_t>(e)]; }
	constexpr auto begin() { return values.begin(); }
	constexpr auto end() { return values.end(); }
	constexpr auto begin() const { return values.begin(); }
	constexpr auto end() const { return values.end(); }
};

// Whether each row of a table names, in `member`, the value of its own position.
template <typename Row, std::size_t N, typename E>
constexpr bool inEnumOrder(const std::array<Row, N> &table, E Row::*member)
{
	for (std::size_t i = 0; i < N; ++i)
		if (static_cast<std::size_t>(table[i].*member) != i)
			return false;
	return true;
}

} // namespace velqa::tools
