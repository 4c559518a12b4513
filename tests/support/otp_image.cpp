/*
 * Edits an in-memory OTP image block by block, taking offsets and lengths from otp::block. Setters
 * change only the bytes they name and return the image for chaining. A checksum covers the data as
 * it stood at sealing, so data goes in first, then seal, and a deliberate break of the flag or
 * checksum comes last.
 */
#include "tests/support/otp_image.h"

namespace velqa::test {

using otp::block;

OtpImage::OtpImage() : bytes_(otp::kImageSize, 0)
{
}

std::uint8_t *OtpImage::data(BlockId id)
{
	return bytes_.data() + block(id).dataOffset;
}

OtpImage &OtpImage::fill(BlockId id, std::uint8_t value)
{
	std::fill_n(data(id), block(id).length, value);
	return *this;
}

OtpImage &OtpImage::setBytes(BlockId id, int offset, std::initializer_list<std::uint8_t> bytes)
{
	std::copy(bytes.begin(), bytes.end(), data(id) + offset);
	return *this;
}

OtpImage &OtpImage::setWord(BlockId id, int offset, std::uint16_t word)
{
	// High byte first: 540 is 0x021c and is stored as 0x02, 0x1c.
	return setBytes(
	        id, offset,
	        { static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xff) });
}

OtpImage &OtpImage::seal(BlockId id)
{
	setFlag(id, otp::valid_flag);
	return setStoredChecksum(id, otp::blockChecksum(data(id), block(id).length));
}

OtpImage &OtpImage::sealAll()
{
	for (int i = 0; i < otp::kBlockCount; ++i)
		seal(static_cast<BlockId>(i));
	return *this;
}

OtpImage &OtpImage::setFlag(BlockId id, std::uint8_t flag)
{
	bytes_[block(id).flagOffset] = flag;
	return *this;
}

OtpImage &OtpImage::setStoredChecksum(BlockId id, std::uint16_t checksum)
{
	std::uint8_t *p = bytes_.data() + block(id).checksumOffset();
	p[0] = static_cast<std::uint8_t>(checksum >> 8);
	p[1] = static_cast<std::uint8_t>(checksum & 0xff);
	return *this;
}

std::uint16_t OtpImage::storedChecksum(BlockId id) const
{
	return otp::readBe16(bytes_.data() + block(id).checksumOffset());
}

OtpImage OtpImage::goodModule()
{
	OtpImage image;
	image.setBytes(BlockId::ModuleInfo, 0, { 0x05, 'A', 'B', 0, 0, 0, 0x10, 18, 6, 30 });
	// Six distinct codes, so that a ratio stored in the wrong field shows.
	const std::uint16_t wbCodes[6] = { 540, 610, 1030, 530, 600, 1024 };
	// The six words lie in a row from kModuleRg, two bytes apart: 540 at +0, 1024 at +10.
	for (int i = 0; i < 6; ++i)
		image.setWord(BlockId::WhiteBalance, otp::wbc::kModuleRg + 2 * i, wbCodes[i]);
	image.setWord(BlockId::Autofocus, otp::afc::kInfinity, 100);
	image.setWord(BlockId::Autofocus, otp::afc::kMacro, 400);
	image.setWord(BlockId::Autofocus, otp::afc::kStarting, 50);
	for (int i = 0; i < otp::block(BlockId::LensShading).length / 2; ++i)
		image.setWord(BlockId::LensShading, 2 * i, static_cast<std::uint16_t>(300 + i));
	// Each word has its top bit set, so one read as signed would come out negative.
	for (int i = 0; i < otp::block(BlockId::Pdaf).length / 2; ++i)
		image.setWord(BlockId::Pdaf, 2 * i, static_cast<std::uint16_t>(0x8000 + i));
	// One loop fills both blocks up to the first's length, so the two must be equally long. Values
	// wrap at a byte: index 256 gives 0 in the first and 255 in the second.
	for (int i = 0; i < otp::block(BlockId::DualCamFirst).length; ++i) {
		image.data(BlockId::DualCamFirst)[i] = static_cast<std::uint8_t>(i);
		image.data(BlockId::DualCamSecond)[i] = static_cast<std::uint8_t>(255 - i);
	}
	image.fill(BlockId::Aec, 0x42);
	return image.sealAll();
}

} // namespace velqa::test
