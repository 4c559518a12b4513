// Writes the fuzzer's starting corpus: the sample module and the test images, at full length and
// cut short, each behind its two size bytes.

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/otp_image.h"
#include "tools/common/dump_image.h"
#include "tools/common/input_kind.h"

namespace {

void writeInput(const std::string &dir, const std::string &name, std::vector<std::uint8_t> image,
                int size)
{
	// Low byte first, as the pass fuzzer reads it: 3761 is 0x0EB1 and becomes B1 0E.
	std::vector<std::uint8_t> bytes{ std::uint8_t(size & 0xff), std::uint8_t(size >> 8) };
	// Cuts the image to size, or pads it with zeros if it is shorter; image is a copy, so the
	// caller's stays whole.
	image.resize(std::size_t(size));
	bytes.insert(bytes.end(), image.begin(), image.end());
	// The pass fuzzer repeats these trailing bytes across the record before the pass; with none it
	// would fill it with 0xA5.
	bytes.insert(bytes.end(), { 0x12, 0x34, 0xff, 0x00 });
	std::ofstream(dir + "/" + name + "-" + std::to_string(size), std::ios::binary)
	        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

// Takes the sample dump and then the output directory, which must already exist because ofstream
// creates none.
int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	const std::string dir = argv[2];
	using velqa::test::OtpImage;
	const auto sample = velqa::tools::imageFromDump(velqa::tools::readDump(argv[1]));
	const auto good = OtpImage::goodModule().bytes();
	const auto blank = OtpImage().bytes();
	auto sealedBlank = OtpImage();
	sealedBlank.sealAll();
	for (int size : { 3761, 3760, 3759, 1000, 106, 1 }) {
		writeInput(dir, "sample", sample, size);
		writeInput(dir, "good", good, size);
	}
	writeInput(dir, "blank", blank, 3761);
	writeInput(dir, "sealed-blank", sealedBlank.bytes(), 3761);
	return 0;
}
