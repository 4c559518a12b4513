#include "tools/velqa-otp/diff_dumps.h"

#include <cmath>
#include <cstdio>

#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

namespace {

using nlohmann::ordered_json;
using otp::block;
using otp::BlockId;

template <typename Bytes> std::string decList(const Bytes &bytes)
{
	std::string s;
	for (std::uint8_t b : bytes)
		s += (s.empty() ? "" : "/") + std::to_string(b);
	return s;
}

template <typename Bytes> std::string hexOf(const Bytes &bytes)
{
	return hexList(bytes.data(), bytes.size());
}

class Differ {
public:
	std::vector<DiffChange> changes;

	// A field whose two values differ when their texts do.
	void field(BlockId id, std::string field, std::string label, const std::string &from,
	           const std::string &to, ordered_json a, ordered_json b)
	{
		if (from == to)
			return;
		changes.push_back({ block(id).name,
		                    std::move(field),
		                    std::move(label),
		                    from + " -> " + to,
		                    { { "a", std::move(a) }, { "b", std::move(b) } } });
	}

	// A field of many values, summarised.
	void summary(BlockId id, std::string field, std::string label, std::string text,
	             ordered_json values)
	{
		changes.push_back({ block(id).name, std::move(field), std::move(label),
		                    std::move(text), std::move(values) });
	}
};

const char *const kWbFields[6] = { "module.r_over_g", "module.b_over_g", "module.gb_over_gr",
	                           "golden.r_over_g", "golden.b_over_g", "golden.gb_over_gr" };

void diffVerdicts(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	for (int i = 0; i < otp::kBlockCount; ++i) {
		const VerdictInfo &from = verdictInfo(x.blocks[std::size_t(i)].verdict);
		const VerdictInfo &to = verdictInfo(y.blocks[std::size_t(i)].verdict);
		d.field(BlockId(i), "verdict", std::string(block(BlockId(i)).name) + " block",
		        from.title, to.title, from.key, to.key);
	}
}

void diffModuleInfo(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	const BlockId info = BlockId::ModuleInfo;
	d.field(info, "mid", "module info mid", std::to_string(x.mid), std::to_string(y.mid), x.mid,
	        y.mid);
	d.field(info, "pname", "module info pname",
	        shownText({ x.pname, otp::moduleinfo::kPnameBytes }),
	        shownText({ y.pname, otp::moduleinfo::kPnameBytes }),
	        shownText({ x.pname, otp::moduleinfo::kPnameBytes }),
	        shownText({ y.pname, otp::moduleinfo::kPnameBytes }));
	d.field(info, "version", "module info version", hexText(x.version, 2),
	        hexText(y.version, 2), x.version, y.version);
	d.field(info, "date", "module info date", decList(x.date), decList(y.date), decList(x.date),
	        decList(y.date));
	d.field(info, "addr", "module info addr", hexOf(x.addr), hexOf(y.addr), hexOf(x.addr),
	        hexOf(y.addr));
	d.field(info, "id", "module info id", hexOf(x.id), hexOf(y.id), hexOf(x.id), hexOf(y.id));
	d.field(info, "flag", "module info flag", hexOf(x.infoFlag), hexOf(y.infoFlag),
	        hexOf(x.infoFlag), hexOf(y.infoFlag));
}

void diffWhiteBalance(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	char from[64], to[64];
	for (int i = 0; i < otp::wbc::kCodes; ++i) {
		std::snprintf(from, sizeof(from), "%u (%.6f)", x.wbCodes[i], double(x.wbRatios[i]));
		std::snprintf(to, sizeof(to), "%u (%.6f)", y.wbCodes[i], double(y.wbRatios[i]));
		d.field(BlockId::WhiteBalance, kWbFields[i],
		        std::string("white balance ") + kWbNames[i], from, to,
		        ratioJson<ordered_json>(x.wbCodes[i], x.wbRatios[i]),
		        ratioJson<ordered_json>(y.wbCodes[i], y.wbRatios[i]));
	}
}

void diffAutofocus(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	const BlockId af = BlockId::Autofocus;
	d.field(af, "infinity", "autofocus infinity", std::to_string(x.infinity),
	        std::to_string(y.infinity), x.infinity, y.infinity);
	d.field(af, "macro", "autofocus macro", std::to_string(x.macro), std::to_string(y.macro),
	        x.macro, y.macro);
	d.field(af, "starting", "autofocus starting", std::to_string(x.starting),
	        std::to_string(y.starting), x.starting, y.starting);
}

// Each plane: how many points differ, and the largest change.
void diffLensShading(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		int differ = 0, worst = 0;
		double worstDelta = 0;
		for (int i = 0; i < otp::lsc::kPoints; ++i) {
			const double delta = double(y.lsc[k][i]) - double(x.lsc[k][i]);
			differ += delta != 0;
			if (std::abs(delta) > std::abs(worstDelta)) {
				worstDelta = delta;
				worst = i;
			}
		}
		if (!differ)
			continue;
		const float a = x.lsc[k][worst], b = y.lsc[k][worst];
		const double percent = a ? 100 * worstDelta / a : 0.0;
		char text[128];
		std::snprintf(
		        text, sizeof(text),
		        "%d of %d points differ; largest at point %d: %.0f -> %.0f (%+.2f %%)",
		        differ, otp::lsc::kPoints, worst, double(a), double(b), percent);
		d.summary(BlockId::LensShading, "planes[" + std::to_string(k) + "]",
		          "lens shading plane " + std::to_string(k), text,
		          { { "points_differ", differ },
		            { "points", otp::lsc::kPoints },
		            { "largest",
		              { { "point", worst },
		                { "a", shortestDouble(a) },
		                { "b", shortestDouble(b) },
		                { "percent", std::round(percent * 100) / 100 } } } });
	}
}

// Each run of PDAF words: how many differ.
void diffPdaf(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	auto words = [&](const char *field, const char *label, const auto &p, const auto &q) {
		int differ = 0;
		for (std::size_t i = 0; i < p.size(); ++i)
			differ += p[i] != q[i];
		if (differ)
			d.summary(BlockId::Pdaf, field, label,
			          std::to_string(differ) + " of " + std::to_string(p.size()) +
			                  " words differ",
			          { { "words_differ", differ }, { "words", p.size() } });
	};
	words("headers", "PDAF headers", x.pdHeader, y.pdHeader);
	words("map_0", "PDAF map 0", x.pdMap0, y.pdMap0);
	words("map_1", "PDAF map 1", x.pdMap1, y.pdMap1);
	words("trailers", "PDAF trailers", x.pdTrailer, y.pdTrailer);
	words("table", "PDAF table", x.pdTable, y.pdTable);
}

// The bytes the plug-in does not interpret: how many differ, and the first.
void diffRawBlocks(Differ &d, const DecodedModule &x, const DecodedModule &y)
{
	auto bytes = [&](BlockId id, const char *label, const std::vector<std::uint8_t> &p,
	                 const std::vector<std::uint8_t> &q) {
		int differ = 0, first = -1;
		for (std::size_t i = 0; i < p.size() && i < q.size(); ++i)
			if (p[i] != q[i]) {
				++differ;
				if (first < 0)
					first = int(i);
			}
		if (differ)
			d.summary(id, "data", label,
			          std::to_string(differ) + " of " + std::to_string(p.size()) +
			                  " bytes differ, first at byte " + std::to_string(first),
			          { { "bytes_differ", differ },
			            { "bytes", p.size() },
			            { "first", first } });
	};
	bytes(BlockId::DualCamFirst, "first dual-camera block", x.dualFirst, y.dualFirst);
	bytes(BlockId::DualCamSecond, "second dual-camera block", x.dualSecond, y.dualSecond);
}

} // namespace

std::vector<DiffChange> diffModules(const DecodedModule &x, const DecodedModule &y)
{
	Differ d;
	diffVerdicts(d, x, y);
	diffModuleInfo(d, x, y);
	diffWhiteBalance(d, x, y);
	diffAutofocus(d, x, y);
	diffLensShading(d, x, y);
	diffPdaf(d, x, y);
	diffRawBlocks(d, x, y);
	return d.changes;
}

std::string diffText(const std::vector<DiffChange> &changes)
{
	if (changes.empty())
		return "no difference in any field\n";
	std::string out;
	char line[512];
	for (const DiffChange &c : changes) {
		std::snprintf(line, sizeof(line), "%-32s %s\n", c.label.c_str(), c.text.c_str());
		out += line;
	}
	return out;
}

ordered_json diffJson(const std::vector<DiffChange> &changes)
{
	ordered_json out = ordered_json::array();
	for (const DiffChange &c : changes) {
		ordered_json entry = { { "block", c.block }, { "field", c.field } };
		for (const auto &[key, value] : c.values.items())
			entry[key] = value;
		out.push_back(std::move(entry));
	}
	return out;
}

} // namespace velqa::tools
