#include "tools/velqa-otp/lot_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

using otp::BlockId;

const CheckInfo kChecks[kCheckCount] = {
	{ "blocks", "required blocks valid" },
	{ "wb_rg", "white balance r/g against golden" },
	{ "wb_bg", "white balance b/g against golden" },
	{ "wb_gbgr", "white balance gb/gr against golden" },
	{ "af_stroke", "autofocus stroke" },
	{ "af_infinity", "autofocus infinity position" },
	{ "af_macro", "autofocus macro position" },
	{ "af_starting", "autofocus starting position" },
	{ "lsc_corner_to_centre", "lens-shading corner-to-centre ratio" },
	{ "lsc_monotone", "lens-shading fall-off monotone" },
};

const char *outcomeName(Outcome o)
{
	switch (o) {
	case Outcome::Pass:
		return "pass";
	case Outcome::Fail:
		return "fail";
	case Outcome::Skip:
		return "skip";
	}
	return "?";
}

const char *verdictKey(Verdict v)
{
	switch (v) {
	case Verdict::Valid:
		return "valid";
	case Verdict::BadFlag:
		return "bad_flag";
	case Verdict::BadChecksum:
		return "bad_checksum";
	case Verdict::SwappedChecksum:
		return "swapped_checksum";
	case Verdict::Missing:
		return "short";
	}
	return "?";
}

bool ModuleRow::pass() const
{
	return readable() && std::none_of(checks.begin(), checks.end(), [](const CheckResult &c) {
		       return c.outcome == Outcome::Fail;
	       });
}

namespace {

std::string number(double v)
{
	return formatText("%g", v);
}

std::string rangeText(const Range &r)
{
	if (r.min && r.max)
		return number(*r.min) + " to " + number(*r.max);
	return r.min ? "at least " + number(*r.min) : "at most " + number(*r.max);
}

// How far past the range a value lies, in units of the range (negative inside).
double pastRange(double v, const Range &r)
{
	if (r.min && r.max) {
		const double span = *r.max > *r.min ? *r.max - *r.min : 1.0;
		return std::max(*r.min - v, v - *r.max) / span;
	}
	if (r.max)
		return (v - *r.max) / std::max(std::fabs(*r.max), 1.0);
	return (*r.min - v) / std::max(std::fabs(*r.min), 1.0);
}

void judgeRange(CheckResult &c, bool present, const char *absent, const char *what, double v,
                const Range &r)
{
	if (!present) {
		c = { Outcome::Skip, absent, 0 };
		return;
	}
	if (!r.limited()) {
		c = { Outcome::Skip, "no limit set", 0 };
		return;
	}
	c.badness = pastRange(v, r);
	if (r.contains(v)) {
		c.outcome = Outcome::Pass;
		c.reason = std::string(what) + " " + number(v) + " within " + rangeText(r);
	} else {
		c.outcome = Outcome::Fail;
		c.reason = std::string(what) + " " + number(v) +
		           (r.min && v < *r.min ? " below " + number(*r.min)
		                                : " above " + number(*r.max));
	}
}

std::string blockProblem(const BlockState &s)
{
	const std::string name = otp::block(s.id).name;
	switch (s.verdict) {
	case Verdict::Valid:
		return name + ": valid";
	case Verdict::BadFlag:
		return formatText("%s: bad flag 0x%02x", name.c_str(), s.flag);
	case Verdict::BadChecksum:
		return formatText("%s: bad checksum, stored 0x%04x, computed 0x%04x", name.c_str(),
		                  s.stored, s.computed);
	case Verdict::SwappedChecksum:
		return formatText("%s: checksum bytes swapped, stored 0x%04x, computed 0x%04x",
		                  name.c_str(), s.stored, s.computed);
	case Verdict::Missing:
		return name + ": short, the dump ends inside it";
	}
	return name;
}

void judge(ModuleRow &row, const LotSettings &settings)
{
	const Limits &l = settings.limits;
	auto at = [&](CheckId id) -> CheckResult & { return row.checks[static_cast<int>(id)]; };

	{
		CheckResult &c = at(CheckId::Blocks);
		int required = 0, bad = 0;
		std::string problems;
		for (const BlockState &s : row.blocks) {
			if (!l.required[static_cast<int>(s.id)])
				continue;
			++required;
			if (s.verdict == Verdict::Valid)
				continue;
			++bad;
			problems += (problems.empty() ? "" : "; ") + blockProblem(s);
		}
		if (!required)
			c = { Outcome::Skip, "no block required", 0 };
		else if (bad)
			c = { Outcome::Fail, problems, double(bad) };
		else
			c = { Outcome::Pass, formatText("all %d required blocks valid", required),
			      0 };
	}

	const CheckId wb[3] = { CheckId::WbRg, CheckId::WbBg, CheckId::WbGbGr };
	const char *wbNames[3] = { "r/g", "b/g", "gb/gr" };
	for (int i = 0; i < 3; ++i) {
		CheckResult &c = at(wb[i]);
		if (!row.hasWb) {
			c = { Outcome::Skip, "white balance block not valid", 0 };
			continue;
		}
		if (!l.wbDeviation[i]) {
			c = { Outcome::Skip, "no limit set", 0 };
			continue;
		}
		const float limit = *l.wbDeviation[i];
		const float dev = row.wbDeviation[i];
		// As the plug-in compares: a deviation equal to the limit passes.
		const bool fail = dev > limit;
		c.outcome = fail ? Outcome::Fail : Outcome::Pass;
		c.badness = limit > 0 ? double(dev) / double(limit) : double(dev);
		c.reason =
		        formatText("%s deviation %.2f %% %s %g %%", wbNames[i], 100.0 * double(dev),
		                   fail ? "above" : "within", 100.0 * double(limit));
	}

	const char *noAf = "autofocus block not valid";
	judgeRange(at(CheckId::AfStroke), row.hasAf, noAf, "stroke", row.stroke, l.afStroke);
	if (at(CheckId::AfStroke).outcome == Outcome::Fail &&
	    !otp::afOutOfLimit(row.macro, row.infinity))
		at(CheckId::AfStroke).reason +=
		        " (the plug-in's own test passes it: it takes the stroke in 16 bits)";
	judgeRange(at(CheckId::AfInfinity), row.hasAf, noAf, "infinity", row.infinity,
	           l.afInfinity);
	judgeRange(at(CheckId::AfMacro), row.hasAf, noAf, "macro", row.macro, l.afMacro);
	judgeRange(at(CheckId::AfStarting), row.hasAf, noAf, "starting", row.starting,
	           l.afStarting);

	{
		CheckResult &c = at(CheckId::LscCornerToCentre);
		const char *noLsc = "lens-shading block not valid";
		const Range &r = l.lscCornerToCentre;
		if (!row.hasLsc || !r.limited()) {
			c = { Outcome::Skip, row.hasLsc ? "no limit set" : noLsc, 0 };
		} else {
			int worst = 0;
			for (int k = 1; k < 4; ++k)
				if (pastRange(row.lscCornerToCentre[k], r) >
				    pastRange(row.lscCornerToCentre[worst], r))
					worst = k;
			const double v = row.lscCornerToCentre[worst];
			c.badness = pastRange(v, r);
			if (r.contains(v)) {
				const auto [lo, hi] = std::minmax_element(
				        row.lscCornerToCentre.begin(), row.lscCornerToCentre.end());
				c.outcome = Outcome::Pass;
				c.reason = formatText("%.3f to %.3f in the four planes, within ",
				                      double(*lo), double(*hi)) +
				           rangeText(r);
			} else {
				c.outcome = Outcome::Fail;
				c.reason = formatText("plane %d: %.3f ", worst, v) +
				           (r.min && v < *r.min ? "below " + number(*r.min)
				                                : "above " + number(*r.max));
			}
		}
	}

	{
		CheckResult &c = at(CheckId::LscMonotone);
		if (!row.hasLsc) {
			c = { Outcome::Skip, "lens-shading block not valid", 0 };
		} else if (!l.lscMaxNonMonotone) {
			c = { Outcome::Skip, "no limit set", 0 };
		} else {
			const int steps = row.lscNonMonotone;
			const bool fail = steps > *l.lscMaxNonMonotone;
			c.outcome = fail ? Outcome::Fail : Outcome::Pass;
			c.badness = steps;
			c.reason = formatText(
			        "%d steps against the fall-off at most in a plane, %s %d", steps,
			        fail ? "more than" : "within", *l.lscMaxNonMonotone);
		}
	}
}

} // namespace

void markUnreadable(ModuleRow &row, std::string error)
{
	// The path stands in its own column.
	const std::string prefix = row.path + ": ";
	if (error.compare(0, prefix.size(), prefix) == 0)
		error.erase(0, prefix.size());
	row.error = error.empty() ? "cannot be read" : std::move(error);
	row.hasInfo = row.hasWb = row.hasAf = row.hasLsc = false;
	for (int i = 0; i < otp::kBlockCount; ++i)
		row.blocks[i] = { BlockId(i), Verdict::Missing };
	for (CheckResult &c : row.checks)
		c = { Outcome::Skip, "", 0 };
}

void evaluateDump(const std::vector<std::uint8_t> &dump, const LotSettings &settings,
                  ModuleRow &row)
{
	row.error.clear();
	row.sha256 = sha256Hex(dump);
	if (dump.size() < kMinDumpBytes) {
		markUnreadable(row, formatText("not a dump: %zu bytes, fewer than the %zu of the "
		                               "EEPROM's first region",
		                               dump.size(), kMinDumpBytes));
		return;
	}
	const ModuleView v = decodeImage(imageFromDump(dump));
	row.blocks = v.blocks;

	row.hasInfo = v.valid(BlockId::ModuleInfo);
	row.mid = v.mid;
	row.moduleId = 0;
	for (std::uint8_t b : v.id)
		row.moduleId = (row.moduleId << 8) | b;

	row.hasWb = v.valid(BlockId::WhiteBalance);
	row.wbCodes = v.wbCodes;
	row.wbRatios = v.wbRatios;
	for (int i = 0; i < 3; ++i)
		row.wbDeviation[i] = otp::goldenDeviation(v.wbRatios[i], v.wbRatios[3 + i]);

	row.hasAf = v.valid(BlockId::Autofocus);
	row.infinity = v.infinity;
	row.macro = v.macro;
	row.starting = v.starting;
	row.stroke = std::int32_t{ v.macro } - std::int32_t{ v.infinity };

	row.hasLsc = v.valid(BlockId::LensShading);
	if (row.hasLsc) {
		row.lsc = v.lsc;
		row.lscNonMonotone = 0;
		for (int k = 0; k < 4; ++k) {
			const PlaneStats s = planeStats(v.lsc[k], settings.grid);
			row.lscCentre[k] = s.centre;
			row.lscCornerToCentre[k] = s.falloff;
			row.lscNonMonotone = std::max(row.lscNonMonotone,
			                              monotoneBreaks(v.lsc[k], settings.grid));
		}
		row.opticalCentre = opticalCentre(v.lsc, settings.grid);
	}
	judge(row, settings);
}

// Writing ------------------------------------------------------------

void appendCsvField(std::string &out, std::string_view text)
{
	if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
		out.append(text);
		return;
	}
	out += '"';
	for (char c : text) {
		if (c == '"')
			out += '"';
		out += c;
	}
	out += '"';
}

void appendJsonString(std::string &out, std::string_view text)
{
	out += '"';
	for (char c : text) {
		const auto u = static_cast<unsigned char>(c);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += c;
		} else if (u < 0x20) {
			char esc[8];
			std::snprintf(esc, sizeof(esc), "\\u%04x", u);
			out += esc;
		} else {
			out += c;
		}
	}
	out += '"';
}

namespace {

template <typename T> void appendNumber(std::string &out, T v)
{
	char text[32];
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), v);
	out.append(text, ec == std::errc{} ? end : text);
}

void appendReal(std::string &out, float v)
{
	if (std::isfinite(v))
		appendNumber(out, v);
}

// Every column in order, given to a sink that writes it as a cell, a JSON member or a line
// of documentation. Each column is written for every row, null where it has no value.
template <typename Sink> void writeCells(const ModuleRow &r, Sink &s)
{
	using std::nullopt;
	using Int = std::optional<long long>;
	using Real = std::optional<float>;

	s.text("path", utf8Text(r.path), "the dump's path as given");
	s.text("sha256", r.sha256,
	       "SHA-256 of the dump's bytes; empty when they could not be read");
	s.integer("index", Int(r.index), "the dump's position in the input, from 1");
	s.text("status",
	       !r.readable() ? "error"
	       : r.pass()    ? "pass"
	                     : "fail",
	       "pass, fail (a check failed) or error (the dump could not be used)");
	s.text("error", utf8Text(r.error), "why the dump could not be used; empty otherwise");
	std::string failed;
	for (int c = 0; c < kCheckCount; ++c)
		if (r.checks[c].outcome == Outcome::Fail)
			failed += std::string(failed.empty() ? "" : " ") + kChecks[c].key;
	s.text("failed_checks", failed, "the keys of the failed checks, space-separated");

	for (int b = 0; b < otp::kBlockCount; ++b)
		s.text(std::string("block_") + kBlockKeys[b].key,
		       r.readable() ? verdictKey(r.blocks[b].verdict) : "",
		       std::string("verdict on the ") + otp::kBlocks[b].name +
		               " block: valid, bad_flag, bad_checksum, swapped_checksum, short");

	char id[20];
	std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(r.moduleId));
	s.text("module_id", r.hasInfo ? id : "",
	       "the module information's eight id bytes as 16 hex digits");
	s.integer("mid", r.hasInfo ? Int(r.mid) : nullopt, "the module information's mid");

	const char *wbKeys[6] = { "rg", "bg", "gbgr", "golden_rg", "golden_bg", "golden_gbgr" };
	for (int i = 0; i < 6; ++i)
		s.real(std::string("wb_") + wbKeys[i], r.hasWb ? Real(r.wbRatios[i]) : nullopt,
		       std::string("white balance ") + kWbNames[i] + " ratio, (code - 0.5) / 1023");
	const char *ratioNames[3] = { "r/g", "b/g", "gb/gr" };
	for (int i = 0; i < 3; ++i)
		s.real(std::string("wb_deviation_") + wbKeys[i],
		       r.hasWb ? Real(r.wbDeviation[i]) : nullopt,
		       std::string("|module - golden| / golden for ") + ratioNames[i]);

	s.integer("af_infinity", r.hasAf ? Int(r.infinity) : nullopt,
	          "autofocus infinity position as read");
	s.integer("af_macro", r.hasAf ? Int(r.macro) : nullopt, "autofocus macro position as read");
	s.integer("af_starting", r.hasAf ? Int(r.starting) : nullopt,
	          "autofocus starting position as read");
	s.integer("af_stroke", r.hasAf ? Int(r.stroke) : nullopt, "macro - infinity, in full");

	for (int k = 0; k < 4; ++k)
		s.integer("lsc_centre_" + std::to_string(k),
		          r.hasLsc ? Int(std::lround(r.lscCentre[k])) : nullopt,
		          "lens-shading gain at the grid's centre, plane " + std::to_string(k));
	for (int k = 0; k < 4; ++k)
		s.real("lsc_corner_to_centre_" + std::to_string(k),
		       r.hasLsc ? Real(r.lscCornerToCentre[k]) : nullopt,
		       "mean gain of the four corners over the centre's, plane " +
		               std::to_string(k));
	s.integer("lsc_non_monotone_steps", r.hasLsc ? Int(r.lscNonMonotone) : nullopt,
	          "most steps against the fall-off from the centre in any plane");
	s.real("lsc_optical_centre_x", r.hasLsc ? Real(float(r.opticalCentre.x)) : nullopt,
	       "lowest gain of the four planes, grid columns right of the grid's centre");
	s.real("lsc_optical_centre_y", r.hasLsc ? Real(float(r.opticalCentre.y)) : nullopt,
	       "lowest gain of the four planes, grid rows below the grid's centre");

	for (int c = 0; c < kCheckCount; ++c) {
		const std::string key = std::string("check_") + kChecks[c].key;
		s.text(key, r.readable() ? outcomeName(r.checks[c].outcome) : "",
		       std::string(kChecks[c].title) + ": pass, fail or skip");
		s.text(key + "_reason", r.checks[c].reason, "the values and the limit it compared");
	}
}

class CsvSink {
public:
	explicit CsvSink(std::string &out) : out_(out) {}
	void text(std::string_view, std::string_view v, std::string_view)
	{
		sep();
		appendCsvField(out_, v);
	}
	void integer(std::string_view, std::optional<long long> v, std::string_view)
	{
		sep();
		if (v)
			appendNumber(out_, *v);
	}
	void real(std::string_view, std::optional<float> v, std::string_view)
	{
		sep();
		if (v)
			appendReal(out_, *v);
	}

private:
	void sep()
	{
		if (!first_)
			out_ += ',';
		first_ = false;
	}
	std::string &out_;
	bool first_ = true;
};

class JsonSink {
public:
	// `opened`: the object's brace and first members are already written.
	JsonSink(std::string &out, bool opened) : out_(out), first_(!opened) {}
	void text(std::string_view k, std::string_view v, std::string_view)
	{
		key(k);
		appendJsonString(out_, v);
	}
	void integer(std::string_view k, std::optional<long long> v, std::string_view)
	{
		key(k);
		if (v)
			appendNumber(out_, *v);
		else
			out_ += "null";
	}
	void real(std::string_view k, std::optional<float> v, std::string_view)
	{
		key(k);
		if (v && std::isfinite(*v))
			appendNumber(out_, *v);
		else
			out_ += "null";
	}

private:
	void key(std::string_view k)
	{
		out_ += first_ ? '{' : ',';
		first_ = false;
		appendJsonString(out_, k);
		out_ += ':';
	}
	std::string &out_;
	bool first_;
};

class ColumnSink {
public:
	void text(std::string_view k, std::string_view, std::string_view m) { add(k, "text", m); }
	void integer(std::string_view k, std::optional<long long>, std::string_view m)
	{
		add(k, "integer", m);
	}
	void real(std::string_view k, std::optional<float>, std::string_view m)
	{
		add(k, "real", m);
	}
	std::vector<Column> columns;

private:
	void add(std::string_view k, const char *type, std::string_view m)
	{
		columns.push_back({ std::string(k), type, std::string(m) });
	}
};

} // namespace

std::vector<Column> rowColumns()
{
	ColumnSink s;
	writeCells(ModuleRow{}, s);
	return s.columns;
}

void appendCsvHeader(std::string &out)
{
	bool first = true;
	for (const Column &c : rowColumns()) {
		if (!first)
			out += ',';
		first = false;
		appendCsvField(out, c.name);
	}
	out += "\r\n";
}

void appendCsvRow(const ModuleRow &row, std::string &out)
{
	CsvSink s(out);
	writeCells(row, s);
	out += "\r\n";
}

void appendJsonRow(const ModuleRow &row, std::string &out)
{
	static const std::string kHeader = [] {
		nlohmann::ordered_json header;
		setDocumentHeader(header, kLotRowSchema, "velqa-otp");
		std::string text = header.dump();
		text.pop_back(); // the closing brace: the columns follow
		return text;
	}();
	out += kHeader;
	JsonSink s(out, true);
	writeCells(row, s);
	out += "}\n";
}

} // namespace velqa::tools
