/*
 * Holds one heap-allocated e_ctrl and views it as raw bytes, so that writes to it can be found:
 * take a snapshot, run the code under test, then compare. The comparison marks each changed byte
 * and toRanges folds the marks into ranges. A byte rewritten with the value it already had does
 * not show.
 */
#include "tests/support/host_record.h"

#include <cstring>

namespace velqa::test {

HostRecord::HostRecord() : ctrl_(std::make_unique<e_ctrl>())
{
	fillPattern();
}

void HostRecord::fillPattern()
{
	std::uint8_t *b = bytes();
	// The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0xA5, byte 256
	// is 0xA4. The loop overwrites buffer and buffer_size too, so attach must come after it.
	for (std::size_t i = 0; i < size(); ++i)
		b[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7) ^ (i >> 8));
}

void HostRecord::fill(std::uint8_t value)
{
	std::memset(bytes(), value, size());
}

void HostRecord::attach(std::vector<std::uint8_t> &image)
{
	attach(image.data(), static_cast<std::int32_t>(image.size()));
}

void HostRecord::attach(std::uint8_t *image, std::int32_t size)
{
	ctrl_->buffer = image;
	ctrl_->buffer_size = size;
}

std::vector<std::uint8_t> HostRecord::snapshot() const
{
	const auto *b = reinterpret_cast<const std::uint8_t *>(ctrl_.get());
	return { b, b + size() };
}

ByteRanges HostRecord::changedSince(const std::vector<std::uint8_t> &before) const
{
	return changesOutside(before, snapshot(), {});
}

ByteRanges changesOutside(const std::vector<std::uint8_t> &before,
                          const std::vector<std::uint8_t> &after, const ByteRanges &allowed)
{
	auto isAllowed = [&](std::size_t i) {
		for (const ByteRange &r : allowed)
			if (i >= r.first && i < r.second)
				return true;
		return false;
	};

	std::vector<bool> changed(before.size());
	// The index runs over before's size, so after must be at least as long.
	for (std::size_t i = 0; i < before.size(); ++i)
		changed[i] = before[i] != after[i] && !isAllowed(i);
	return toRanges(changed);
}

ByteRanges toRanges(const std::vector<bool> &bytes)
{
	ByteRanges ranges;
	for (std::size_t i = 0; i < bytes.size(); ++i) {
		if (!bytes[i])
			continue;
		// Entries 0 1 1 0 1 give [1, 3) and [4, 5).
		if (!ranges.empty() && ranges.back().second == i)
			ranges.back().second = i + 1;
		else
			ranges.push_back({ i, i + 1 });
	}
	return ranges;
}

} // namespace velqa::test
