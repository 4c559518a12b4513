#pragma once
// Builds OTP images for tests: set a block's data, seal it with a correct flag and checksum,
// or break its flag or checksum on purpose.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "otp/layout.h"

namespace velqa::test {

using otp::BlockId;

class OtpImage {
public:
	// A full image of zero bytes: every flag is 0, so every block is rejected.
	OtpImage();

	std::vector<std::uint8_t> &bytes() { return bytes_; }
	const std::vector<std::uint8_t> &bytes() const { return bytes_; }
	std::uint8_t *data(BlockId id);

	OtpImage &fill(BlockId id, std::uint8_t value);
	OtpImage &setBytes(BlockId id, int offset, std::initializer_list<std::uint8_t> bytes);
	OtpImage &setWord(BlockId id, int offset, std::uint16_t word);

	// Flag 1 and the checksum of the data as they are now.
	OtpImage &seal(BlockId id);
	OtpImage &sealAll();

	OtpImage &setFlag(BlockId id, std::uint8_t flag);
	OtpImage &setStoredChecksum(BlockId id, std::uint16_t checksum);
	std::uint16_t storedChecksum(BlockId id) const;

	// An image of plausible contents, every block sealed. Values differ from field to field:
	// white-balance codes 540, 610, 1030 (module r/g, b/g, gb/gr) and 530, 600, 1024
	// (golden); autofocus infinity 100, macro 400, starting 50; lens-shading word n of the
	// block 300 + n; PDAF word n 0x8000 + n; dual-camera byte i i and 255 - i.
	static OtpImage goodModule();

private:
	std::vector<std::uint8_t> bytes_;
};

} // namespace velqa::test
