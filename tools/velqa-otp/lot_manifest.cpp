#include "tools/velqa-otp/lot_manifest.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <functional>

#include "tools/common/file_io.h"
#include "tools/common/parallel.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int32_t daysFromCivil(int y, unsigned m, unsigned d)
{
	y -= m <= 2;
	const int era = (y >= 0 ? y : y - 399) / 400;
	const auto yoe = unsigned(y - era * 400);
	const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + std::int32_t(doe) - 719468;
}

bool leapYear(int y)
{
	return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int y, unsigned m)
{
	static constexpr unsigned kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
	return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `digits` decimal digits at the front of `s`.
bool digitsAt(std::string_view &s, std::size_t digits, unsigned &value)
{
	if (s.size() < digits)
		return false;
	value = 0;
	for (std::size_t i = 0; i < digits; ++i) {
		if (s[i] < '0' || s[i] > '9')
			return false;
		value = value * 10 + unsigned(s[i] - '0');
	}
	s.remove_prefix(digits);
	return true;
}

bool take(std::string_view &s, char c)
{
	if (s.empty() || s.front() != c)
		return false;
	s.remove_prefix(1);
	return true;
}

std::optional<std::uint64_t> parseModuleId(std::string_view text)
{
	if (text.size() != 16)
		return std::nullopt;
	std::uint64_t id = 0;
	const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
	if (ec != std::errc{} || end != text.data() + text.size())
		return std::nullopt;
	return id;
}

std::uint64_t mix(std::uint64_t x)
{
	// splitmix64's finaliser: every bit of the ID reaches the slot's.
	x ^= x >> 30;
	x *= 0xbf58476d1ce4e5b9ULL;
	x ^= x >> 27;
	x *= 0x94d049bb133111ebULL;
	return x ^ (x >> 31);
}

} // namespace

std::optional<ManifestTime> parseManifestTime(std::string_view s)
{
	unsigned year, month, day;
	if (!digitsAt(s, 4, year) || !take(s, '-') || !digitsAt(s, 2, month) || !take(s, '-') ||
	    !digitsAt(s, 2, day))
		return std::nullopt;
	if (month < 1 || month > 12 || day < 1 || day > daysInMonth(int(year), month))
		return std::nullopt;
	ManifestTime t{ daysFromCivil(int(year), month, day), 0 };
	std::int64_t ms = 0, offsetMinutes = 0;
	if (!s.empty()) {
		if (!take(s, 'T') && !take(s, ' '))
			return std::nullopt;
		unsigned hour, minute, second = 0;
		if (!digitsAt(s, 2, hour) || !take(s, ':') || !digitsAt(s, 2, minute) ||
		    hour > 23 || minute > 59)
			return std::nullopt;
		if (take(s, ':')) {
			if (!digitsAt(s, 2, second) || second > 59)
				return std::nullopt;
			if (take(s, '.') || take(s, ',')) {
				std::size_t digits = 0;
				unsigned fraction = 0;
				for (; !s.empty() && s.front() >= '0' && s.front() <= '9';
				     ++digits) {
					if (digits < 3)
						fraction =
						        fraction * 10 + unsigned(s.front() - '0');
					s.remove_prefix(1);
				}
				if (digits == 0)
					return std::nullopt;
				for (std::size_t d = digits; d < 3; ++d)
					fraction *= 10;
				ms = fraction;
			}
		}
		ms += (std::int64_t(hour) * 3600 + minute * 60 + second) * 1000;
		if (take(s, 'Z')) {
		} else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
			const int sign = s.front() == '-' ? -1 : 1;
			s.remove_prefix(1);
			unsigned oh, om = 0;
			if (!digitsAt(s, 2, oh) || oh > 23)
				return std::nullopt;
			if (take(s, ':')) {
				if (!digitsAt(s, 2, om))
					return std::nullopt;
			} else if (!s.empty() && !digitsAt(s, 2, om)) {
				return std::nullopt;
			}
			if (om > 59)
				return std::nullopt;
			offsetMinutes = sign * std::int64_t(oh * 60 + om);
		}
		if (!s.empty())
			return std::nullopt;
	}
	t.instantMs = std::int64_t(t.day) * 86'400'000 + ms - offsetMinutes * 60'000;
	return t;
}

Manifest::Manifest(CsvTable table, std::string source, const std::vector<std::string> &rowColumns,
                   unsigned jobs)
    : table_(std::move(table)), source_(std::move(source))
{
	const std::vector<std::string> &header = table_.header();
	const auto at = [&](std::string_view name) -> std::optional<std::size_t> {
		const auto i = std::find(header.begin(), header.end(), name);
		if (i == header.end())
			return std::nullopt;
		return std::size_t(i - header.begin());
	};
	if (const auto p = at("path")) {
		key_ = ManifestKey::Path;
		keyColumn_ = *p;
	} else if (const auto id = at("module_id")) {
		key_ = ManifestKey::ModuleId;
		keyColumn_ = *id;
	} else {
		throw ToolError(source_ + ":1: no column path or module_id to join the dumps on");
	}
	const std::string keyName = header[keyColumn_];
	for (std::size_t c = 0; c < header.size(); ++c) {
		if (c == keyColumn_)
			continue;
		if (std::find(rowColumns.begin(), rowColumns.end(), header[c]) != rowColumns.end())
			throw ToolError(source_ + ":1: column " + header[c] +
			                " is a column of the row already" +
			                (header[c] == "module_id"
			                         ? " (the manifest is joined on path); rename it"
			                         : "; rename it"));
		columns_.push_back(header[c]);
		carried_.push_back(c);
	}

	const std::size_t rows = table_.rows();
	if (rows >= kNoRow)
		throw ToolError(source_ + ": more than " + std::to_string(kNoRow - 1) + " rows");
	// The rows are read, and put in the index, a part at a time on every thread; the first
	// row at fault, in the file's order, is the one refused.
	constexpr std::size_t kRowsAPart = 2048;
	const auto eachRow = [&](auto work) {
		forEachPart((rows + kRowsAPart - 1) / kRowsAPart, jobs, [&](std::size_t k) {
			const std::size_t end = std::min(rows, (k + 1) * kRowsAPart);
			for (std::size_t r = k * kRowsAPart; r < end; ++r)
				work(std::uint32_t(r));
		});
	};
	if (key_ == ManifestKey::ModuleId) {
		ids_.resize(rows);
		eachRow([&](std::uint32_t r) {
			const std::string_view text = table_.cell(r, keyColumn_);
			const auto id = parseModuleId(text);
			if (!id)
				throw ToolError(source_ + ":" + std::to_string(table_.line(r)) +
				                ": module_id " + std::string(text) +
				                (text.empty() ? "(empty)" : "") +
				                ": not 16 hexadecimal digits");
			ids_[r] = *id;
		});
	}
	if (const auto tc = at(kTimeColumn); tc && *tc != keyColumn_) {
		times_.resize(rows);
		eachRow([&](std::uint32_t r) {
			const std::string_view text = table_.cell(r, *tc);
			if (text.empty()) {
				times_[r] = { INT32_MIN, 0 };
				return;
			}
			const auto t = parseManifestTime(text);
			if (!t)
				throw ToolError(source_ + ":" + std::to_string(table_.line(r)) +
				                ": time " + std::string(text) +
				                ": not an ISO 8601 date or time "
				                "(2026-12-24, 2026-12-24T18:30:00Z, "
				                "2026-12-24 18:30+01:00)");
			times_[r] = *t;
		});
	}

	// Twice the rows or more, a power of two: lookups end at an empty slot soon. Where a key
	// is empty or there twice, the index is made again in the file's order, to name the
	// first such row and the line that holds its key already.
	slots_.resize(std::bit_ceil(std::max<std::size_t>(2 * rows, 16)));
	fillInParts(slots_, 0u, jobs);
	const auto empty = [&](std::uint32_t r) {
		return key_ == ManifestKey::Path && table_.cell(r, keyColumn_).empty();
	};
	std::atomic<bool> refused{ false };
	eachRow([&](std::uint32_t r) {
		if (empty(r) || place(r) != kNoRow)
			refused.store(true, std::memory_order_relaxed);
	});
	if (!refused)
		return;
	std::fill(slots_.begin(), slots_.end(), 0);
	for (std::uint32_t r = 0; r < rows; ++r) {
		const std::string_view text = table_.cell(r, keyColumn_);
		if (empty(r))
			throw ToolError(source_ + ":" + std::to_string(table_.line(r)) +
			                ": an empty path");
		if (const std::uint32_t other = place(r); other != kNoRow)
			throw ToolError(source_ + ":" + std::to_string(table_.line(r)) + ": " +
			                keyName + " " + std::string(text) +
			                " again; it is on line " +
			                std::to_string(table_.line(other)) +
			                " already (a key joins one row)");
	}
}

std::uint32_t Manifest::place(std::uint32_t row)
{
	const std::size_t mask = slots_.size() - 1;
	for (std::size_t s = keyHash(row) & mask;; s = (s + 1) & mask) {
		std::uint32_t held = 0;
		if (std::atomic_ref(slots_[s]).compare_exchange_strong(held, row + 1,
		                                                       std::memory_order_relaxed))
			return kNoRow;
		const std::uint32_t other = held - 1;
		if (key_ == ManifestKey::Path
		            ? table_.cell(other, keyColumn_) == table_.cell(row, keyColumn_)
		            : ids_[other] == ids_[row])
			return other;
	}
}

std::optional<std::size_t> Manifest::column(std::string_view name) const
{
	const auto i = std::find(columns_.begin(), columns_.end(), name);
	if (i == columns_.end())
		return std::nullopt;
	return std::size_t(i - columns_.begin());
}

std::uint64_t Manifest::keyHash(std::uint32_t row) const
{
	return key_ == ManifestKey::Path
	               ? mix(std::hash<std::string_view>{}(table_.cell(row, keyColumn_)))
	               : mix(ids_[row]);
}

std::uint32_t Manifest::find(std::uint64_t hash, auto same) const
{
	const std::size_t mask = slots_.size() - 1;
	for (std::size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask)
		if (same(slots_[s] - 1))
			return slots_[s] - 1;
	return kNoRow;
}

std::uint32_t Manifest::findPath(std::string_view path, std::uint32_t previous) const
{
	if (key_ != ManifestKey::Path)
		return kNoRow;
	if (previous != kNoRow && std::size_t(previous) + 1 < rows() &&
	    table_.cell(previous + 1, keyColumn_) == path)
		return previous + 1;
	return find(mix(std::hash<std::string_view>{}(path)),
	            [&](std::uint32_t r) { return table_.cell(r, keyColumn_) == path; });
}

std::uint32_t Manifest::findModuleId(std::uint64_t id) const
{
	if (key_ != ManifestKey::ModuleId)
		return kNoRow;
	return find(mix(id), [&](std::uint32_t r) { return ids_[r] == id; });
}

std::optional<ManifestTime> Manifest::time(std::uint32_t row) const
{
	if (times_.empty() || times_[row].day == INT32_MIN)
		return std::nullopt;
	return times_[row];
}

std::size_t Manifest::bytes() const
{
	return table_.bytes() + ids_.capacity() * sizeof(std::uint64_t) +
	       slots_.capacity() * sizeof(std::uint32_t) + times_.capacity() * sizeof(ManifestTime);
}

Manifest readManifest(const std::string &path, const std::vector<std::string> &rowColumns,
                      unsigned jobs)
{
	const std::string source = path == "-" ? "standard input" : path;
	return Manifest(parseCsv(readInputFileInParts(path, kMaxManifestBytes, jobs), source, jobs),
	                source, rowColumns, jobs);
}

} // namespace velqa::tools
