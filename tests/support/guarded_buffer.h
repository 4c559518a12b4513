#pragma once
// A buffer whose last byte sits right before an inaccessible page, so that reading one byte
// past its end faults instead of passing unnoticed.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velqa::test {

class GuardedBuffer {
public:
	explicit GuardedBuffer(const std::vector<std::uint8_t> &bytes);
	~GuardedBuffer();
	GuardedBuffer(const GuardedBuffer &) = delete;
	GuardedBuffer &operator=(const GuardedBuffer &) = delete;

	std::uint8_t *data() { return data_; }
	std::int32_t size() const { return static_cast<std::int32_t>(size_); }

private:
	void *map_ = nullptr;
	std::size_t mapSize_ = 0;
	std::uint8_t *data_ = nullptr;
	std::size_t size_ = 0;
};

} // namespace velqa::test
