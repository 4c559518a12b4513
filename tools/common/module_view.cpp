/*
 * Turns an EEPROM dump into a ModuleView that holds both the fields of each block and a verdict on
 * it. readFile loads the dump, imageFromDump joins its regions into one contiguous image, and
 * decodeImage judges and decodes that image; eepromAddress leads back from an image offset to the
 * dump. Verdicts and fields are independent: fields are filled in even for a block that fails its
 * check, so callers must look at the verdict before relying on them.
 */
#include "tools/common/module_view.h"

#include <algorithm>
#include <cstdio>

#include "otp/reading.h"
#include "tools/common/file_io.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using namespace otp;

const char *const kWbNames[6] = { "module r/g", "module b/g", "module gb/gr",
	                          "golden r/g", "golden b/g", "golden gb/gr" };

std::string printable(const char *chars, std::size_t n)
{
	std::string s;
	for (std::size_t i = 0; i < n; ++i) {
		// Through unsigned char, because a negative char would be widened with its sign and print
		// more than two digits. A newline comes out as \x0a.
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
	return hexList(bytes, n);
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
	return readInputFile(path, kMaxDumpBytes);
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
		// Nothing may follow a region that was cut short, or its bytes would land at too low an
		// image offset. The image is therefore a gapless beginning of the full one, possibly
		// empty.
		if (available < std::size_t(r.length))
			break;
	}
	return image;
}

std::uint32_t eepromAddress(std::int32_t imageOffset)
{
	// Ranges include their start and exclude their end: in a region of length 50 at image offset
	// 100, 149 belongs to it and 150 does not. An offset in no region gives 0.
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
	// Reached only by a value outside the cases above. Leaving out a default lets compilers warn
	// when a new verdict has no name.
	return "?";
}

bool ModuleView::allValid() const
{
	return std::all_of(blocks.begin(), blocks.end(),
	                   [](const BlockState &b) { return b.verdict == Verdict::Valid; });
}

namespace {

Verdict verdictOf(const BlockVerdict &v)
{
	switch (v.status) {
	case BlockStatus::Absent:
		return Verdict::Missing;
	case BlockStatus::BadFlag:
		return Verdict::BadFlag;
	case BlockStatus::BadChecksum:
		// One checksum status becomes two verdicts, so that a checksum stored in the other byte
		// order can be told from one that is simply wrong.
		return v.checksumSwapped() ? Verdict::SwappedChecksum : Verdict::BadChecksum;
	case BlockStatus::Valid:
		return Verdict::Valid;
	}
	// An unknown status must not read as valid, or allValid could accept it.
	return Verdict::Missing;
}

BlockState blockState(const std::vector<std::uint8_t> &image, BlockId id)
{
	const BlockVerdict v = checkBlock(image.data(), std::int32_t(image.size()), id);
	BlockState s{ id, verdictOf(v), v.flag, v.stored, v.computed };
	// The check stops at a bad flag; the table shows both checksums all the same.
	if (v.status == BlockStatus::BadFlag) {
		// blockChecksums is given no image size, so this has to stay behind the BadFlag test and
		// not run for an Absent block.
		const BlockChecksums sums =
		        blockChecksums(image.data(), block(id).dataOffset, block(id).length);
		s.stored = sums.stored;
		s.computed = sums.computed;
	}
	return s;
}

} // namespace

ModuleView decodeImage(const std::vector<std::uint8_t> &image)
{
	// Fields are read from a full-size copy, so a short dump decodes as zeros where it ends.
	std::vector<std::uint8_t> full = image;
	// Taking the larger size means a longer image is not cut. The readers below work on pointers
	// into full, so it must not be resized after this.
	full.resize(std::max<std::size_t>(full.size(), kImageSize), 0);
	auto data = [&](BlockId id) { return full.data() + block(id).dataOffset; };

	ModuleView v;
	// The check gets the image as it came, not the padded copy, whose zeros would stand in for
	// bytes the dump does not have.
	for (int i = 0; i < kBlockCount; ++i)
		v.blocks[i] = blockState(image, BlockId(i));

	const ModuleInfoBlock mi(data(BlockId::ModuleInfo));
	v.mid = mi.mid();
	for (int i = 0; i < moduleinfo::kPnameBytes; ++i)
		v.pname[i] = char(mi.pname(i));
	v.version = mi.version();
	for (int i = 0; i < moduleinfo::kDateBytes; ++i)
		v.date[i] = mi.date(i);
	for (int i = 0; i < moduleinfo::kAddrBytes; ++i)
		v.addr[i] = mi.addr(i);
	for (int i = 0; i < moduleinfo::kIdBytes; ++i)
		v.id[i] = mi.id(i);
	for (int i = 0; i < moduleinfo::kFlagBytes; ++i)
		v.infoFlag[i] = mi.flag(i);

	const WhiteBalanceBlock wb(data(BlockId::WhiteBalance));
	// Codes and ratios share the index, so wbRatios[i] belongs to wbCodes[i].
	for (int i = 0; i < wbc::kCodes; ++i) {
		v.wbCodes[i] = wb.code(WbCode(i));
		v.wbRatios[i] = wb.ratio(WbCode(i));
	}

	const AutofocusBlock af(data(BlockId::Autofocus));
	v.infinity = af.infinity();
	v.macro = af.macro();
	v.starting = af.starting();

	const LensShadingBlock ls(data(BlockId::LensShading));
	// Gains are stored by plane and then by point, in the flat order that Grid::at indexes.
	for (int k = 0; k < lsc::kPlanes; ++k)
		for (int i = 0; i < lsc::kPoints; ++i)
			v.lsc[k][i] = ls.gain(k, i);

	const PdafBlock pd(data(BlockId::Pdaf));
	for (int n = 0; n < pdaf::kHeaderWords; ++n)
		v.pdHeader[n] = pd.header(n);
	for (int n = 0; n < pdaf::kTrailerWords; ++n)
		v.pdTrailer[n] = pd.trailer(n);
	for (int n = 0; n < pdaf::kMapWords; ++n) {
		v.pdMap0[n] = pd.map0(n);
		v.pdMap1[n] = pd.map1(n);
	}
	for (int n = 0; n < pdaf::kTableWords; ++n)
		v.pdTable[n] = pd.table(n);

	const RawBlock first(data(BlockId::DualCamFirst), BlockId::DualCamFirst);
	const RawBlock second(data(BlockId::DualCamSecond), BlockId::DualCamSecond);
	// The bytes are copied because full, which they are read from, is gone once this returns.
	v.dualFirst.assign(first.bytes(), first.bytes() + first.size());
	v.dualSecond.assign(second.bytes(), second.bytes() + second.size());
	return v;
}

} // namespace velqa::tools
