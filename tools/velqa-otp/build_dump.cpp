#include "tools/velqa-otp/build_dump.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include "otp/layout.h"
#include "tools/common/block_keys.h"
#include "tools/common/json_field.h"
#include "tools/common/json_input.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/dump_image.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;
using namespace otp;

namespace {

class Image {
public:
	Image() : bytes(kImageSize, 0) {}
	std::uint8_t *data(BlockId id) { return bytes.data() + block(id).dataOffset; }
	void word(BlockId id, int offset, long long v)
	{
		writeBe16(data(id) + offset, std::uint16_t(v & 0xffff));
	}
	// Point i of plane k, where LensShadingBlock reads it.
	void lensShadingWord(int k, int i, long long v)
	{
		writeBe16(lsc::wordAt(data(BlockId::LensShading), k, i), std::uint16_t(v & 0xffff));
	}
	std::vector<std::uint8_t> bytes;
};

void moduleInfo(Image &img, const JsonField &r)
{
	r.allowOnly({ "mid", "pname", "version", "date", "addr", "id", "flag" });
	std::uint8_t *d = img.data(BlockId::ModuleInfo);
	if (r.has("mid"))
		d[moduleinfo::kMid] = std::uint8_t(r["mid"].integer(0, 255));
	if (r.has("pname")) {
		// The image stores two bytes: two printable ASCII characters, counted as bytes.
		const std::string p = r["pname"].string();
		if (p.size() != std::size_t(moduleinfo::kPnameBytes))
			r["pname"].fail(
			        "must be two printable ASCII characters, two bytes; it is " +
			        std::to_string(p.size()) + " bytes long");
		for (char c : p)
			if (c < 0x20 || c > 0x7e)
				r["pname"].fail(
				        "must be two printable ASCII characters; it holds "
				        "the byte " +
				        hexList(reinterpret_cast<const std::uint8_t *>(&c), 1));
		for (int i = 0; i < moduleinfo::kPnameBytes; ++i)
			d[moduleinfo::kPname + i] = std::uint8_t(p[std::size_t(i)]);
	}
	if (r.has("version"))
		d[moduleinfo::kVersion] = std::uint8_t(r["version"].integer(0, 255));
	struct Run {
		const char *key;
		int offset;
		int count;
	};
	using namespace moduleinfo;
	for (Run run : { Run{ "date", kDate, kDateBytes }, Run{ "addr", kAddr, kAddrBytes },
	                 Run{ "id", kId, kIdBytes }, Run{ "flag", kFlag, kFlagBytes } })
		if (r.has(run.key)) {
			const auto v = r[run.key].integers(std::size_t(run.count), 0, 255);
			for (int i = 0; i < run.count; ++i)
				d[run.offset + i] = std::uint8_t(v[std::size_t(i)]);
		}
}

void whiteBalance(Image &img, const JsonField &r)
{
	r.allowOnly({ "module", "golden" });
	// The sides and the ratios in their stored order.
	const char *const sides[] = { "module", "golden" };
	const char *const keys[wbc::kRatios] = { "rg", "bg", "gbgr" };
	static_assert(std::size(sides) * wbc::kRatios == wbc::kCodes);
	for (int s = 0; s < int(std::size(sides)); ++s) {
		if (!r.has(sides[s]))
			continue;
		const JsonField side = r[sides[s]];
		side.allowOnly({ "rg", "bg", "gbgr" });
		for (int i = 0; i < wbc::kRatios; ++i)
			if (side.has(keys[i]))
				img.word(BlockId::WhiteBalance,
				         wbc::codeOffset(s * wbc::kRatios + i),
				         side[keys[i]].integer(0, 65535));
	}
}

void autofocus(Image &img, const JsonField &r)
{
	r.allowOnly({ "infinity", "macro", "starting" });
	struct Field {
		const char *key;
		int offset;
	};
	for (Field f : { Field{ "infinity", afc::kInfinity }, Field{ "macro", afc::kMacro },
	                 Field{ "starting", afc::kStarting } })
		if (r.has(f.key))
			img.word(BlockId::Autofocus, f.offset, r[f.key].integer(-32768, 32767));
}

// The grids a plane's points may form, for the message that refuses another.
std::string gridRule()
{
	const std::string cols = std::to_string(lsc::kGridCols);
	const std::string rows = std::to_string(lsc::kGridRows);
	return "must have " + std::to_string(lsc::kPoints) + " points and at least 2 of each: [" +
	       cols + ", " + rows + "] or [" + rows + ", " + cols + "]";
}

// Gains that rise from the centre to the corners with the square of the distance.
void vignetting(Image &img, const JsonField &r)
{
	r.allowOnly({ "centre", "corner", "plane_scale", "grid", "offset" });
	const double centre = r["centre"].number();
	const double corner = r["corner"].number();
	std::vector<double> scale(lsc::kPlanes, 1.0);
	if (r.has("plane_scale")) {
		const JsonField s = r["plane_scale"];
		if (s.size() != scale.size())
			s.fail("must hold " + std::to_string(lsc::kPlanes) + " values");
		for (std::size_t k = 0; k < scale.size(); ++k)
			scale[k] = s.at(k).number();
	}
	int cols = lsc::kGridCols, rows = lsc::kGridRows;
	if (r.has("grid")) {
		const auto g = r["grid"].integers(2, 1, lsc::kPoints);
		const std::optional<Grid> grid = makeGrid(std::uint64_t(g[0]), std::uint64_t(g[1]));
		if (!grid)
			r["grid"].fail(gridRule());
		cols = grid->cols;
		rows = grid->rows;
	}
	// Where the optical centre lies, in grid steps right of and below the grid's centre.
	double offset[2] = { 0, 0 };
	if (r.has("offset")) {
		const JsonField o = r["offset"];
		if (o.size() != 2)
			o.fail("must hold 2 values, columns right and rows down");
		for (std::size_t a = 0; a < 2; ++a) {
			offset[a] = o.at(a).number();
			const double half = ((a ? rows : cols) - 1) / 2.0;
			if (!(std::fabs(offset[a]) <= half))
				o.at(a).fail("must lie within the grid, at most " +
				             std::to_string(half) + " steps from its centre");
		}
	}
	for (int k = 0; k < lsc::kPlanes; ++k)
		for (int i = 0; i < lsc::kPoints; ++i) {
			const double dx =
			        (i % cols - (cols - 1) / 2.0 - offset[0]) / ((cols - 1) / 2.0);
			const double dy =
			        (i / cols - (rows - 1) / 2.0 - offset[1]) / ((rows - 1) / 2.0);
			const double rr = (dx * dx + dy * dy) / 2.0;
			const double gain = scale[k] * (centre + (corner - centre) * rr);
			if (!(gain >= 0 && gain <= 65535))
				r.fail("gives gain " + std::to_string(gain) +
				       " outside 0 to 65535");
			img.lensShadingWord(k, i, std::lround(gain));
		}
}

void lensShading(Image &img, const JsonField &r)
{
	r.allowOnly({ "planes", "vignetting" });
	if (r.has("vignetting"))
		return vignetting(img, r["vignetting"]);
	const JsonField planes = r["planes"];
	if (planes.size() != std::size_t(lsc::kPlanes))
		planes.fail("must hold " + std::to_string(lsc::kPlanes) + " planes");
	for (int k = 0; k < lsc::kPlanes; ++k) {
		const auto v = planes.at(std::size_t(k)).integers(lsc::kPoints, 0, 65535);
		for (int i = 0; i < lsc::kPoints; ++i)
			img.lensShadingWord(k, i, v[std::size_t(i)]);
	}
}

// 16-bit words: an array, or a pattern {"start": n, "step": m}.
std::vector<long long> wordsOrPattern(const JsonField &r, std::size_t count)
{
	if (!r.has("start") && !r.has("step"))
		return r.integers(count, 0, 65535);
	r.allowOnly({ "start", "step" });
	const long long start = r.has("start") ? r["start"].integer(0, 65535) : 0;
	const long long step = r.has("step") ? r["step"].integer(-65535, 65535) : 1;
	std::vector<long long> out;
	for (std::size_t i = 0; i < count; ++i)
		out.push_back((start + step * (long long)i) & 0xffff);
	return out;
}

void pdafWords(Image &img, const JsonField &r)
{
	r.allowOnly({ "headers", "map_0", "map_1", "trailers", "table" });
	struct Run {
		const char *key;
		int offset;
		std::size_t count;
	};
	for (Run run : { Run{ "headers", pdaf::kHeader0, pdaf::kHeaderWords },
	                 Run{ "map_0", pdaf::kMap0, pdaf::kMapWords },
	                 Run{ "map_1", pdaf::kMap1, pdaf::kMapWords },
	                 Run{ "trailers", pdaf::kTrailer0, pdaf::kTrailerWords },
	                 Run{ "table", pdaf::kTable, pdaf::kTableWords } })
		if (r.has(run.key)) {
			const auto v = wordsOrPattern(r[run.key], run.count);
			for (std::size_t i = 0; i < run.count; ++i)
				img.word(BlockId::Pdaf, wordOffset(run.offset, int(i)), v[i]);
		}
}

// Dual-camera bytes: an array of 419 bytes, or a pattern {"start": n, "step": m}.
void rawBytes(Image &img, BlockId id, const JsonField &r)
{
	const std::size_t n = std::size_t(block(id).length);
	std::uint8_t *d = img.data(id);
	if (r.has("start") || r.has("step")) {
		r.allowOnly({ "start", "step" });
		const long long start = r.has("start") ? r["start"].integer(0, 255) : 0;
		const long long step = r.has("step") ? r["step"].integer(-255, 255) : 1;
		for (std::size_t i = 0; i < n; ++i)
			d[i] = std::uint8_t((start + step * (long long)i) & 0xff);
		return;
	}
	const auto v = r.integers(n, 0, 255);
	for (std::size_t i = 0; i < n; ++i)
		d[i] = std::uint8_t(v[i]);
}

BlockId blockNamed(const JsonField &r, const std::string &name)
{
	if (const auto id = blockFromKey(name))
		return *id;
	r.fail("names no block: '" + name + "'");
}

} // namespace

std::vector<std::uint8_t> buildDump(const json &description)
{
	const JsonField r(description, "description");
	r.allowOnly({ "module_info", "white_balance", "autofocus", "lens_shading", "pdaf",
	              "dual_camera_first", "dual_camera_second", "aec", "faults", "dump_size",
	              "truncate_to", "fill" });

	Image img;
	if (r.has("module_info"))
		moduleInfo(img, r["module_info"]);
	if (r.has("white_balance"))
		whiteBalance(img, r["white_balance"]);
	if (r.has("autofocus"))
		autofocus(img, r["autofocus"]);
	if (r.has("lens_shading"))
		lensShading(img, r["lens_shading"]);
	if (r.has("pdaf"))
		pdafWords(img, r["pdaf"]);
	if (r.has("dual_camera_first"))
		rawBytes(img, BlockId::DualCamFirst, r["dual_camera_first"]);
	if (r.has("dual_camera_second"))
		rawBytes(img, BlockId::DualCamSecond, r["dual_camera_second"]);
	if (r.has("aec")) {
		const auto v = r["aec"].integers(std::size_t(block(BlockId::Aec).length), 0, 255);
		for (std::size_t i = 0; i < v.size(); ++i)
			img.data(BlockId::Aec)[i] = std::uint8_t(v[i]);
	}

	// Every block gets its flag and checksum; faults then break them on purpose.
	for (const Block &b : kBlocks) {
		img.bytes[b.flagOffset] = valid_flag;
		writeBe16(img.bytes.data() + b.checksumOffset(),
		          blockChecksum(img.bytes.data() + b.dataOffset, b.length));
	}
	if (r.has("faults")) {
		const JsonField faults = r["faults"];
		faults.forEachMember([&](const std::string &key, const JsonField &f) {
			const Block &b = block(blockNamed(faults, key));
			const std::string fault = f.string();
			std::uint8_t *sum = img.bytes.data() + b.checksumOffset();
			if (fault == "bad_flag")
				img.bytes[b.flagOffset] = 0;
			else if (fault == "bad_checksum")
				sum[1] ^= 0x01;
			else if (fault == "swapped_checksum")
				std::swap(sum[0], sum[1]);
			else
				f.fail("must be bad_flag, bad_checksum or swapped_checksum");
		});
	}

	const long long fill = r.has("fill") ? r["fill"].integer(0, 255) : 0xff;
	const long long size =
	        r.has("dump_size")
	                ? r["dump_size"].integer(kDumpSize, static_cast<long long>(kMaxDumpBytes))
	                : kDumpSize;
	std::vector<std::uint8_t> dump(static_cast<std::size_t>(size),
	                               static_cast<std::uint8_t>(fill));
	for (const EepromRegion &region : kRegions)
		std::copy_n(img.bytes.begin() + region.imageOffset, region.length,
		            dump.begin() + region.eepromAddress);
	// A cut at 0 would write an empty file, which is no dump of any kind.
	if (r.has("truncate_to"))
		dump.resize(std::size_t(r["truncate_to"].integer(1, size)));
	return dump;
}

std::vector<std::uint8_t> buildDumpFromText(std::string_view text, const std::string &name)
{
	const json description = parseJsonDocument(text, name, "description");
	try {
		return buildDump(description);
	} catch (const ToolError &e) {
		throw ToolError(name + ": " + e.what());
	}
}

} // namespace velqa::tools
