#include "tools/common/dump_image.h"

#include <algorithm>

#include "otp/layout.h"

namespace velqa::tools {

using otp::EepromRegion;
using otp::kRegions;

std::vector<std::uint8_t> imageFromDump(const std::vector<std::uint8_t> &dump)
{
	std::vector<std::uint8_t> image;
	imageFromDump(dump, image);
	return image;
}

void imageFromDump(const std::vector<std::uint8_t> &dump, std::vector<std::uint8_t> &image)
{
	image.clear();
	for (const EepromRegion &r : kRegions) {
		if (r.eepromAddress >= dump.size())
			break;
		const std::size_t available =
		        std::min<std::size_t>(r.length, dump.size() - r.eepromAddress);
		image.insert(image.end(), dump.begin() + r.eepromAddress,
		             dump.begin() + r.eepromAddress + available);
		if (available < std::size_t(r.length))
			break;
	}
}

std::uint32_t eepromAddress(std::int32_t imageOffset)
{
	for (const EepromRegion &r : kRegions)
		if (imageOffset >= r.imageOffset && imageOffset < r.imageOffset + r.length)
			return r.eepromAddress + std::uint32_t(imageOffset - r.imageOffset);
	return 0;
}

} // namespace velqa::tools
