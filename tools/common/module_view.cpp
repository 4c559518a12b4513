#include "tools/common/module_view.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "otp/decode.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using namespace otp;

const char *const kWbNames[6] = { "module r/g", "module b/g", "module gb/gr",
	                          "golden r/g", "golden b/g", "golden gb/gr" };

std::string printable(const char *chars, std::size_t n)
{
	std::string s;
	for (std::size_t i = 0; i < n; ++i) {
		const auto c = static_cast<unsigned char>(chars[i]);
		if (c >= 0x20 && c < 0x7f) {
			s += char(c);
		} else {
			char esc[8];
			std::snprintf(esc, sizeof(esc), "\\x%02x", c);
			s += esc;
		}
	}
	return s;
}

std::string hexBytes(const std::uint8_t *bytes, std::size_t n)
{
	std::string s;
	char part[8];
	for (std::size_t i = 0; i < n; ++i) {
		std::snprintf(part, sizeof(part), i ? " %02x" : "%02x", bytes[i]);
		s += part;
	}
	return s;
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw ToolError(path + ": cannot be read");
	std::vector<std::uint8_t> bytes{ std::istreambuf_iterator<char>(in),
		                         std::istreambuf_iterator<char>() };
	if (in.bad())
		throw ToolError(path + ": read failed");
	return bytes;
}

std::vector<std::uint8_t> imageFromDump(const std::vector<std::uint8_t> &dump)
{
	std::vector<std::uint8_t> image;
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
	return image;
}

std::uint32_t eepromAddress(std::int32_t imageOffset)
{
	for (const EepromRegion &r : kRegions)
		if (imageOffset >= r.imageOffset && imageOffset < r.imageOffset + r.length)
			return r.eepromAddress + std::uint32_t(imageOffset - r.imageOffset);
	return 0;
}

const char *verdictName(Verdict v)
{
	switch (v) {
	case Verdict::Valid:
		return "valid";
	case Verdict::BadFlag:
		return "bad flag";
	case Verdict::BadChecksum:
		return "bad checksum";
	case Verdict::SwappedChecksum:
		return "checksum bytes swapped";
	case Verdict::Missing:
		return "missing";
	}
	return "?";
}

bool ModuleView::allValid() const
{
	return std::all_of(blocks.begin(), blocks.end(),
	                   [](const BlockState &b) { return b.verdict == Verdict::Valid; });
}

namespace {

BlockState checkBlock(const std::vector<std::uint8_t> &image, BlockId id)
{
	const Block &b = block(id);
	BlockState s{ id, Verdict::Missing };
	if (!blockInImage(b.flagOffset, b.dataOffset, b.length, std::int32_t(image.size())))
		return s;

	s.flag = image[b.flagOffset];
	s.stored = readBe16(image.data() + b.checksumOffset());
	s.computed = blockChecksum(image.data() + b.dataOffset, b.length);
	const std::uint16_t swapped = std::uint16_t((s.stored << 8) | (s.stored >> 8));
	if (s.flag != valid_flag)
		s.verdict = Verdict::BadFlag;
	else if (s.stored == s.computed)
		s.verdict = Verdict::Valid;
	else if (swapped == s.computed)
		s.verdict = Verdict::SwappedChecksum;
	else
		s.verdict = Verdict::BadChecksum;
	return s;
}

} // namespace

ModuleView decodeImage(const std::vector<std::uint8_t> &image)
{
	// Fields are read from a full-size copy, so a short dump decodes as zeros where it ends.
	std::vector<std::uint8_t> full = image;
	full.resize(std::max<std::size_t>(full.size(), kImageSize), 0);
	auto data = [&](BlockId id) { return full.data() + block(id).dataOffset; };

	ModuleView v;
	for (int i = 0; i < kBlockCount; ++i)
		v.blocks[i] = checkBlock(image, BlockId(i));

	const std::uint8_t *mi = data(BlockId::ModuleInfo);
	v.mid = mi[moduleinfo::kMid];
	v.pname[0] = char(mi[moduleinfo::kPname]);
	v.pname[1] = char(mi[moduleinfo::kPname + 1]);
	v.version = mi[moduleinfo::kVersion];
	std::copy_n(mi + moduleinfo::kDate, 3, v.date.begin());
	std::copy_n(mi + moduleinfo::kAddr, 6, v.addr.begin());
	std::copy_n(mi + moduleinfo::kId, 8, v.id.begin());
	std::copy_n(mi + moduleinfo::kFlag, 3, v.infoFlag.begin());

	const std::uint8_t *wb = data(BlockId::WhiteBalance);
	for (int i = 0; i < 6; ++i) {
		v.wbCodes[i] = readBe16(wb + wbc::kModuleRg + 2 * i);
		v.wbRatios[i] = ratioFromCode(v.wbCodes[i]);
	}

	const std::uint8_t *af = data(BlockId::Autofocus);
	v.infinity = readBe16Signed(af + afc::kInfinity);
	v.macro = readBe16Signed(af + afc::kMacro);
	v.starting = readBe16Signed(af + afc::kStarting);

	const std::uint8_t *ls = data(BlockId::LensShading);
	for (int k = 0; k < lsc::kPlanes; ++k)
		for (int i = 0; i < lsc::kPoints; ++i)
			v.lsc[k][i] = float(readBe16(ls + k * lsc::kPlaneBytes + 2 * i));

	const std::uint8_t *pd = data(BlockId::Pdaf);
	v.pdHeader = { readBe16(pd + pdaf::kHeader0), readBe16(pd + pdaf::kHeader1),
		       readBe16(pd + pdaf::kHeader2) };
	v.pdTrailer = { readBe16(pd + pdaf::kTrailer0), readBe16(pd + pdaf::kTrailer1),
		        readBe16(pd + pdaf::kTrailer2) };
	for (int n = 0; n < pdaf::kMapWords; ++n) {
		v.pdMap0[n] = readBe16(pd + pdaf::kMap0 + 2 * n);
		v.pdMap1[n] = readBe16(pd + pdaf::kMap1 + 2 * n);
	}
	for (int n = 0; n < pdaf::kTableWords; ++n)
		v.pdTable[n] = readBe16(pd + pdaf::kTable + 2 * n);

	v.dualFirst.assign(data(BlockId::DualCamFirst),
	                   data(BlockId::DualCamFirst) + block(BlockId::DualCamFirst).length);
	v.dualSecond.assign(data(BlockId::DualCamSecond),
	                    data(BlockId::DualCamSecond) + block(BlockId::DualCamSecond).length);
	return v;
}

} // namespace velqa::tools
