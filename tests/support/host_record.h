#pragma once
// An e_ctrl record as a host would allocate it, with its bytes set to a pattern so that any
// byte the plug-in writes shows, and helpers to list which bytes changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/e_ctrl.h"

namespace velqa::test {

// Half-open byte range [begin, end) of the record.
using ByteRange = std::pair<std::size_t, std::size_t>;
using ByteRanges = std::vector<ByteRange>;

class HostRecord {
public:
	HostRecord();

	e_ctrl *get() { return ctrl_.get(); }
	e_ctrl *operator->() { return ctrl_.get(); }
	e_ctrl &operator*() { return *ctrl_; }

	std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(ctrl_.get()); }
	static constexpr std::size_t size() { return sizeof(e_ctrl); }

	// Every byte i set to a pattern of i; buffer and buffer_size then set to the image.
	void fillPattern();
	void fill(std::uint8_t value);
	void attach(std::vector<std::uint8_t> &image);
	void attach(std::uint8_t *image, std::int32_t size);

	std::vector<std::uint8_t> snapshot() const;
	// The ranges in which the record now differs from an earlier snapshot.
	ByteRanges changedSince(const std::vector<std::uint8_t> &before) const;

private:
	std::unique_ptr<e_ctrl> ctrl_;
};

// The runs of set entries, as ranges.
ByteRanges toRanges(const std::vector<bool> &bytes);

// Bytes outside `allowed` in which `after` differs from `before`.
ByteRanges changesOutside(const std::vector<std::uint8_t> &before,
                          const std::vector<std::uint8_t> &after, const ByteRanges &allowed);

} // namespace velqa::test
