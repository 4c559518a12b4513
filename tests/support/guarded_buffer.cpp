/*
 * Lays a copy of the bytes against the end of an anonymous mapping whose last page is made
 * inaccessible; data() is valid only while the object lives.
 */
#include "tests/support/guarded_buffer.h"

#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace velqa::test {

GuardedBuffer::GuardedBuffer(const std::vector<std::uint8_t> &bytes) : size_(bytes.size())
{
	const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	// For 3761 bytes and 4096-byte pages: two data pages, the guard at 8192, data from 8192 - 3761
	// = 4431. An empty buffer still gets one page.
	const std::size_t dataPages = (size_ + page - 1) / page + 1;
	mapSize_ = (dataPages + 1) * page;
	map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map_ == MAP_FAILED)
		throw std::runtime_error("mmap failed");

	auto *base = static_cast<std::uint8_t *>(map_);
	std::uint8_t *guard = base + dataPages * page;
	if (mprotect(guard, page, PROT_NONE) != 0)
		throw std::runtime_error("mprotect failed");

	data_ = guard - size_;
	if (size_)
		std::memcpy(data_, bytes.data(), size_);
}

GuardedBuffer::~GuardedBuffer()
{
	munmap(map_, mapSize_);
}

} // namespace velqa::test
