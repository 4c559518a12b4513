#include "otp/reading.h"

namespace velqa::otp {

BlockChecksums blockChecksums(const std::uint8_t *image, std::int32_t dataOffset,
                              std::int32_t length)
{
	const std::uint8_t *data = image + dataOffset;
	const std::int32_t dataBytes = length > 0 ? length : 0;
	return { readBe16(data + dataBytes), blockChecksum(data, dataBytes) };
}

BlockVerdict checkBlock(const std::uint8_t *image, std::int32_t imageSize, std::int32_t flagOffset,
                        std::int32_t dataOffset, std::int32_t length)
{
	BlockVerdict v;
	// A short read: a block that does not lie wholly inside the image is looked at no
	// further. A full image holds every block and never takes this path.
	if (!blockInImage(flagOffset, dataOffset, length, imageSize))
		return v;

	v.flag = image[flagOffset];
	if (v.flag != valid_flag) {
		v.status = BlockStatus::BadFlag;
		return v;
	}

	const BlockChecksums sums = blockChecksums(image, dataOffset, length);
	v.stored = sums.stored;
	v.computed = sums.computed;
	if (sums.stored != sums.computed) {
		v.status = BlockStatus::BadChecksum;
		return v;
	}

	v.status = BlockStatus::Valid;
	v.data = image + dataOffset;
	return v;
}

} // namespace velqa::otp
