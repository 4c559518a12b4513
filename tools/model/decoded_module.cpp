#include "tools/model/decoded_module.h"

#include <algorithm>

#include "otp/reading.h"

namespace velqa::tools {

using namespace otp;

const char *const kWbNames[wbc::kCodes] = { "module r/g", "module b/g", "module gb/gr",
	                                    "golden r/g", "golden b/g", "golden gb/gr" };
const char *const kWbRatioNames[kWbRatios] = { "r/g", "b/g", "gb/gr" };

int DecodedModule::validCount() const
{
	return int(std::count_if(blocks.begin(), blocks.end(),
	                         [](const BlockResult &b) { return b.valid(); }));
}

std::uint64_t DecodedModule::moduleId() const
{
	std::uint64_t v = 0;
	for (std::uint8_t b : id)
		v = (v << 8) | b;
	return v;
}

namespace {

BlockResult blockResult(const std::vector<std::uint8_t> &image, BlockId id)
{
	const BlockVerdict v = checkBlock(image.data(), std::int32_t(image.size()), id);
	BlockResult s{ id, verdictOf(v), v.flag, v.stored, v.computed };
	// The check stops at a bad flag; the tools show both checksums all the same.
	if (v.status == BlockStatus::BadFlag) {
		const BlockChecksums sums =
		        blockChecksums(image.data(), block(id).dataOffset, block(id).length);
		s.stored = sums.stored;
		s.computed = sums.computed;
	}
	return s;
}

} // namespace

DecodedModule decodeImage(const std::vector<std::uint8_t> &image)
{
	DecodedModule v;
	decodeImage(image, v);
	return v;
}

void decodeImage(const std::vector<std::uint8_t> &image, DecodedModule &v)
{
	// Fields are read from a full-size image, so a short dump decodes as zeros where it ends.
	std::vector<std::uint8_t> padded;
	if (image.size() < kImageSize) {
		padded = image;
		padded.resize(kImageSize, 0);
	}
	const std::uint8_t *full = padded.empty() ? image.data() : padded.data();
	auto data = [&](BlockId id) { return full + block(id).dataOffset; };

	for (int i = 0; i < kBlockCount; ++i)
		v.blocks[i] = blockResult(image, BlockId(i));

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
	for (int i = 0; i < wbc::kCodes; ++i) {
		v.wbCodes[i] = wb.code(WbCode(i));
		v.wbRatios[i] = wb.ratio(WbCode(i));
	}

	const AutofocusBlock af(data(BlockId::Autofocus));
	v.infinity = af.infinity();
	v.macro = af.macro();
	v.starting = af.starting();

	const LensShadingBlock ls(data(BlockId::LensShading));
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
	v.dualFirst.assign(first.bytes(), first.bytes() + first.size());
	v.dualSecond.assign(second.bytes(), second.bytes() + second.size());
}

} // namespace velqa::tools
