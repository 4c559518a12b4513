#include "tools/velqa-otp/lot_row.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/dump_image.h"
#include "tools/common/input_kind.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/common/thread_scratch.h"

namespace velqa::tools {

using otp::BlockId;

void markUnreadable(ModuleRow &row, std::string error)
{
	// The path stands in its own column.
	const std::string prefix = row.path + ": ";
	// For the path a.bin, "a.bin: too short" is stored as "too short". The row's path must
	// therefore be set before this call.
	if (error.compare(0, prefix.size(), prefix) == 0)
		error.erase(0, prefix.size());
	// A fallback stands in for empty words, so that the error column of such a row is not blank.
	row.error = error.empty() ? "cannot be read" : std::move(error);
	// A row may still hold a result from an earlier or unfinished evaluation, which must not be
	// written beside the error. The hash is left as it stands.
	row.result = ModuleResult{};
	row.notADump = false;
}

void joinManifest(const Manifest *manifest, std::string_view key, ModuleRow &row)
{
	// A row used again holds the manifest row its last dump joined, where the search starts.
	const std::uint32_t previous =
	        row.provenance.manifest == manifest ? row.provenance.row : Manifest::kNoRow;
	row.provenance = { manifest, Manifest::kNoRow };
	if (!manifest)
		return;
	if (manifest->key() == ManifestKey::Path)
		row.provenance.row = manifest->findPath(key, previous);
	else if (row.has(BlockId::ModuleInfo))
		row.provenance.row = manifest->findModuleId(row.result.module.moduleId());
}

void evaluateDump(const std::vector<std::uint8_t> &dump, const LotSettings &settings,
                  ModuleRow &row)
{
	row.error.clear();
	row.notADump = false;
	sha256Hex(dump, row.sha256);
	std::vector<std::uint8_t> &image = threadScratch<std::vector<std::uint8_t>>();
	imageFromDump(dump, image);
	decodeImage(image, row.result.module);
	judgeModule(settings.limits, settings.grid, row.result);
}

namespace {

// What becomes of one input: `judge` reads and judges it, or throws why it cannot.
template <typename Judge> void evaluateInput(ModuleRow &row, Judge judge)
{
	row.sha256.clear();
	try {
		judge();
	} catch (const NotADump &e) {
		markUnreadable(row, e.what());
		row.notADump = true;
	} catch (const ToolError &e) {
		markUnreadable(row, e.what());
	} catch (const std::exception &e) {
		// Not meant to happen (memory exhausted); the dump's row says so and the other
		// dumps go on.
		markUnreadable(row, std::string("cannot be judged: ") + e.what());
	}
}

} // namespace

void evaluateFile(std::vector<std::uint8_t> &buffer, const LotSettings &settings, ModuleRow &row,
                  int opened)
{
	evaluateInput(row, [&] {
		readDumpInto(row.path, buffer, opened);
		evaluateDump(buffer, settings, row);
	});
}

void evaluateBytes(const std::vector<std::uint8_t> &bytes, const LotSettings &settings,
                   ModuleRow &row)
{
	evaluateInput(row, [&] {
		checkDumpBytes(row.path, bytes);
		evaluateDump(bytes, settings, row);
	});
}

// Writing ------------------------------------------------------------

namespace {

// A spreadsheet runs a cell beginning with one of these as a formula (tab and carriage return
// too, which some strip first); the apostrophe is its own mark of text, and a cell that begins
// with it gets another, so that taking one leading apostrophe off any cell gives the text back.
bool readAsFormula(std::string_view text)
{
	return !text.empty() &&
	       std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos;
}

// Whether `text` holds a byte that asks for quotes in a CSV cell (a comma, a quote, a carriage
// return or a line feed), and whether a NUL. Where the target has SSE2, sixteen bytes at a time:
// a text of sixteen or more ends with its last sixteen, which may go over bytes looked at
// already, and a shorter one is looked at whole in one register, put together from loads that
// may overlap (a byte seen twice asks for no more than once). No load reaches past the text.
void lookAt(std::string_view text, bool &quoted, bool &nul)
{
	const char *p = text.data();
	const std::size_t n = text.size();
#if defined(__SSE2__)
	const auto load = [p](std::size_t at, auto word) {
		std::memcpy(&word, p + at, sizeof(word));
		return word;
	};
	__m128i b = _mm_set1_epi8('a'), q = _mm_setzero_si128(), z = q;
	const auto add = [&q, &z](__m128i bytes) {
		q = _mm_or_si128(
		        q, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
		                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
		                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
		                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
		z = _mm_or_si128(z, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
	};
	if (n >= 16) {
		for (std::size_t i = 0; i + 16 <= n; i += 16)
			add(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
		b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
	} else if (n >= 8) {
		b = _mm_set_epi64x(std::int64_t(load(n - 8, std::uint64_t{})),
		                   std::int64_t(load(0, std::uint64_t{})));
	} else if (n >= 4) {
		b = _mm_set1_epi64x(
		        std::int64_t(load(0, std::uint32_t{}) |
		                     std::uint64_t{ load(n - 4, std::uint32_t{}) } << 32));
	} else if (n > 0) {
		const auto byte = [p](std::size_t at) {
			return std::uint32_t(std::uint8_t(p[at]));
		};
		b = _mm_set1_epi32(
		        int(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16 | byte(0) << 24));
	}
	add(b);
	quoted = _mm_movemask_epi8(q) != 0;
	nul = _mm_movemask_epi8(z) != 0;
#else
	quoted = nul = false;
	for (std::size_t i = 0; i < n; ++i) {
		const char c = p[i];
		quoted |= c == ',' || c == '"' || c == '\r' || c == '\n';
		nul |= c == '\0';
	}
#endif
}

// A cell's text as appendCsvField writes it, given to `put` a piece at a time; `quoted`:
// whether the text holds a comma, a quote or a line break (see lookAt).
template <typename Put> void putCsvField(std::string_view text, bool quoted, const Put &put)
{
	const std::string_view mark = readAsFormula(text) ? "'" : "";
	if (!quoted) {
		put(mark);
		put(text);
		return;
	}
	put("\"");
	put(mark);
	// Each quote doubled: the text put a run at a time, up to and with each quote.
	for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
		put(text.substr(0, quote + 1));
		put("\"");
		text.remove_prefix(quote + 1);
	}
	put(text);
	put("\"");
}

} // namespace

void appendCsvField(std::string &out, std::string_view text)
{
	bool quoted = false, nul = false;
	lookAt(text, quoted, nul);
	putCsvField(text, quoted, [&](std::string_view piece) { out.append(piece); });
}

void appendCsvText(std::string &out, std::string_view text)
{
	if (text.find('\0') == std::string_view::npos) {
		appendCsvField(out, text);
		return;
	}
	std::string shown;
	for (char c : text)
		shown += c ? std::string(1, c) : std::string("\\x00");
	appendCsvField(out, shown);
}

void appendJsonString(std::string &out, std::string_view text)
{
	out += '"';
	for (char c : text) {
		// Compared as unsigned, because where char is signed a byte from 0x80 up would be negative
		// and be taken for a control character. Such bytes pass through unchanged, so the text
		// must already be UTF-8.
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
	// to_chars ignores the locale, so the decimal point stays a point inside CSV and JSON, and it
	// writes a float in the shortest form that reads back the same. If it failed, nothing would be
	// appended.
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), v);
	out.append(text, ec == std::errc{} ? end : text);
}

// The keys of the outcomes, verdicts and checks as views: their lengths are known here, rather
// than counted in every row.
template <class Infos> constexpr auto keyViews(const Infos &infos)
{
	std::array<std::string_view, std::tuple_size_v<Infos>> keys{};
	for (std::size_t i = 0; i < keys.size(); ++i)
		keys[i] = infos[i].key;
	return keys;
}
constexpr auto kOutcomeKeys = keyViews(kOutcomes);
constexpr auto kVerdictKeys = keyViews(kVerdicts);
constexpr auto kCheckKeys = keyViews(kChecks);

// The module ID as 16 lower-case hex digits, as "%016llx" writes it, in `text`.
using IdText = std::array<char, 2 * otp::moduleinfo::kIdBytes>;
std::string_view hexId(std::uint64_t id, IdText &text)
{
	for (int i = 15; i >= 0; --i, id >>= 4)
		text[std::size_t(i)] = "0123456789abcdef"[id & 0xf];
	return { text.data(), text.size() };
}

// The three date bytes as "%02u/%02u/%02u" writes them.
std::string dateText(const std::array<std::uint8_t, otp::moduleinfo::kDateBytes> &date)
{
	std::string text;
	for (const std::uint8_t d : date) {
		if (!text.empty())
			text += '/';
		if (d < 10)
			text += '0';
		appendNumber(text, unsigned(d));
	}
	return text;
}

// The product name's bytes up to the NUL bytes that pad them.
std::string_view productName(const DecodedModule &m)
{
	std::string_view name(m.pname, otp::moduleinfo::kPnameBytes);
	while (!name.empty() && name.back() == '\0')
		name.remove_suffix(1);
	return name;
}

// The columns that come in numbered sets, their names and meanings made once: every row
// writes them.
struct ColumnName {
	std::string key, meaning;
};
struct NumberedNames {
	std::array<ColumnName, otp::kBlockCount> block;
	std::array<ColumnName, otp::wbc::kCodes> wbRatio;
	std::array<ColumnName, kWbRatios> wbDeviation;
	std::array<ColumnName, otp::lsc::kPlanes> lscCentre, lscCornerToCentre;
	std::array<ColumnName, kCheckCount> check;
	std::array<std::string, kCheckCount> checkReason;
};

const NumberedNames &numberedNames()
{
	static const NumberedNames names = [] {
		NumberedNames n;
		std::string verdicts;
		for (const VerdictInfo &v : kVerdicts)
			verdicts += std::string(verdicts.empty() ? "" : ", ") + v.key;
		for (int b = 0; b < otp::kBlockCount; ++b)
			n.block[b] = { std::string("block_") + kBlockKeys[b].key,
				       std::string("verdict on the ") + otp::kBlocks[b].name +
				               " block: " + verdicts };
		const char *wbKeys[otp::wbc::kCodes] = { "rg",        "bg",        "gbgr",
			                                 "golden_rg", "golden_bg", "golden_gbgr" };
		for (int i = 0; i < otp::wbc::kCodes; ++i)
			n.wbRatio[i] = { std::string("wb_") + wbKeys[i],
				         std::string("white balance ") + kWbNames[i] +
				                 " ratio, (code - 0.5) / 1023" };
		for (int i = 0; i < kWbRatios; ++i)
			n.wbDeviation[i] = { std::string("wb_deviation_") + wbKeys[i],
				             std::string("|module - golden| / golden for ") +
				                     kWbRatioNames[i] };
		for (int k = 0; k < otp::lsc::kPlanes; ++k) {
			n.lscCentre[k] = { "lsc_centre_" + std::to_string(k),
				           "lens-shading gain at the grid's centre, plane " +
				                   std::to_string(k) };
			n.lscCornerToCentre[k] = {
				"lsc_corner_to_centre_" + std::to_string(k),
				"mean gain of the four corners over the centre's, plane " +
				        std::to_string(k)
			};
		}
		for (std::size_t i = 0; i < kChecks.size(); ++i) {
			n.check[i] = { std::string("check_") + kChecks[i].key,
				       std::string(kChecks[i].title) +
				               ": pass, warn, fail or skip" };
			n.checkReason[i] = n.check[i].key + "_reason";
		}
		return n;
	}();
	return names;
}

// Every column in order, given to a sink that writes it as a cell, a JSON member or a line
// of documentation. Each column is written for every row; a value the row does not have is
// empty text or nullopt, which every sink writes as its one "no value" (an empty CSV cell,
// JSON null): empty text and no text are one. Text that holds a dump's own bytes goes as
// bytes (dumpText): the NDJSON keeps them exactly (utf8Text), the CSV, which people open,
// shows them with control characters escaped (shownText); the same rule reverses both.
template <typename Sink> void writeCells(const ModuleRow &row, Sink &s)
{
	using std::nullopt;
	using Int = std::optional<long long>;
	using Real = std::optional<float>;
	const ModuleResult &r = row.result;
	const DecodedModule &m = r.module;
	const Measures &x = r.measures;

	std::string escaped; // what a text needs escaped in, where it does
	s.text("path", utf8View(row.path, escaped), "the dump's path as given");
	s.text("sha256", row.sha256,
	       "SHA-256 of the dump's bytes; none when they could not be read");
	s.integer("index", Int(row.index), "the dump's position in the input, from 1");
	s.text("status",
	       !row.readable() ? std::string_view("error")
	       : row.pass()    ? std::string_view("pass")
	                       : std::string_view("fail"),
	       "pass, fail (a check failed) or error (the dump could not be used)");
	s.text("error", utf8View(row.error, escaped),
	       "why the dump could not be used; none otherwise");
	std::string failed;
	for (const Finding &f : r.findings)
		if (f.outcome == Outcome::Fail) {
			if (!failed.empty())
				failed += ' ';
			failed += kCheckKeys[std::size_t(f.check)];
		}
	s.text("failed_checks", failed, "the keys of the failed checks, space-separated");

	const NumberedNames &n = numberedNames();
	for (int b = 0; b < otp::kBlockCount; ++b)
		s.text(n.block[b].key,
		       row.readable() ? kVerdictKeys[std::size_t(m.blocks[std::size_t(b)].verdict)]
		                      : std::string_view(),
		       n.block[b].meaning);

	const bool info = row.has(BlockId::ModuleInfo);
	IdText id;
	s.text("module_id", info ? hexId(m.moduleId(), id) : std::string_view(),
	       "the module information's eight id bytes as 16 hex digits");
	s.integer("mid", info ? Int(m.mid) : nullopt, "the module information's mid");
	s.dumpText("product_name", info ? productName(m) : "",
	           "the module information's product name bytes, the NUL bytes that pad them "
	           "left out");
	s.integer("module_version", info ? Int(m.version) : nullopt,
	          "the module information's version byte");
	s.text("production_date", info ? dateText(m.date) : "",
	       "the module information's three date bytes, year/month/day as stored, two "
	       "digits or more each");

	const bool wb = row.has(BlockId::WhiteBalance);
	for (int i = 0; i < otp::wbc::kCodes; ++i)
		s.real(n.wbRatio[i].key, wb ? Real(m.wbRatios[std::size_t(i)]) : nullopt,
		       n.wbRatio[i].meaning);
	for (int i = 0; i < kWbRatios; ++i)
		s.real(n.wbDeviation[i].key, wb ? Real(x.wbDeviation[std::size_t(i)]) : nullopt,
		       n.wbDeviation[i].meaning);

	const bool af = row.has(BlockId::Autofocus);
	s.integer("af_infinity", af ? Int(m.infinity) : nullopt,
	          "autofocus infinity position as read");
	s.integer("af_macro", af ? Int(m.macro) : nullopt, "autofocus macro position as read");
	s.integer("af_starting", af ? Int(m.starting) : nullopt,
	          "autofocus starting position as read");
	s.integer("af_stroke", af ? Int(x.stroke) : nullopt, "macro - infinity, in full");

	const bool ls = row.has(BlockId::LensShading);
	for (int k = 0; k < otp::lsc::kPlanes; ++k)
		s.integer(n.lscCentre[k].key,
		          ls ? Int(std::lround(x.lscCentre[std::size_t(k)])) : nullopt,
		          n.lscCentre[k].meaning);
	for (int k = 0; k < otp::lsc::kPlanes; ++k)
		s.real(n.lscCornerToCentre[k].key,
		       ls ? Real(x.lscCornerToCentre[std::size_t(k)]) : nullopt,
		       n.lscCornerToCentre[k].meaning);
	s.integer("lsc_non_monotone_steps", ls ? Int(x.lscNonMonotone) : nullopt,
	          "most steps against the fall-off from the centre in any plane");
	s.real("lsc_optical_centre_x", ls ? Real(float(x.opticalCentre.x)) : nullopt,
	       "lowest gain of the four planes, grid columns right of the grid's centre");
	s.real("lsc_optical_centre_y", ls ? Real(float(x.opticalCentre.y)) : nullopt,
	       "lowest gain of the four planes, grid rows below the grid's centre");

	for (std::size_t i = 0; i < kChecks.size(); ++i) {
		const Finding &f = r.finding(kChecks[i].id);
		s.text(n.check[i].key,
		       row.readable() ? kOutcomeKeys[std::size_t(f.outcome)] : std::string_view(),
		       n.check[i].meaning);
		s.text(n.checkReason[i], f.words, "the values and the limit it compared");
	}
	if (row.provenance.manifest)
		s.provenance(row.provenance);
}

// A row's cells as appendCsvText and appendCsvField write them, into room the text is grown by
// ahead (its bytes zeroed once, a few kilobytes a row) and cut back to what was written at the
// end: a cell's few bytes are stores into it, not a call to grow the string each.
class CsvSink {
public:
	explicit CsvSink(std::string &out) : out_(out), at_(out.size()) { grow(0); }
	~CsvSink() { out_.resize(at_); }
	CsvSink(const CsvSink &) = delete;
	CsvSink &operator=(const CsvSink &) = delete;

	void text(std::string_view, std::string_view v, std::string_view)
	{
		sep();
		field(v, true);
	}
	void dumpText(std::string_view k, std::string_view bytes, std::string_view m)
	{
		text(k, shownText(bytes), m);
	}
	void integer(std::string_view, std::optional<long long> v, std::string_view)
	{
		sep();
		if (v)
			number(*v);
	}
	void real(std::string_view, std::optional<float> v, std::string_view)
	{
		sep();
		if (v && std::isfinite(*v))
			number(*v);
	}
	// A manifest's cells are UTF-8 without a NUL (CsvTable's rule): text as it is.
	void provenance(const Provenance &p)
	{
		for (std::size_t c = 0; c < p.manifest->columns().size(); ++c) {
			sep();
			if (p.joined())
				field(p.manifest->cell(p.row, c), false);
		}
	}
	void put(std::string_view s)
	{
		if (s.empty())
			return; // (an empty view may point nowhere, which memcpy may not be given)
		std::memcpy(room(s.size()), s.data(), s.size());
		at_ += s.size();
	}

private:
	static constexpr std::size_t kRoom = 4096;

	void grow(std::size_t n) { out_.resize(at_ + n + kRoom); }
	char *room(std::size_t n)
	{
		if (out_.size() - at_ < n)
			grow(n);
		return out_.data() + at_;
	}
	void put(char c)
	{
		*room(1) = c;
		++at_;
	}
	void sep()
	{
		if (!first_)
			put(',');
		first_ = false;
	}
	template <typename T> void number(T v)
	{
		constexpr std::size_t kMost = 32;
		char *p = room(kMost);
		const auto [end, ec] = std::to_chars(p, p + kMost, v);
		if (ec == std::errc{})
			at_ += std::size_t(end - p);
	}
	// The text of a cell as appendCsvText (`shown`: a NUL written as \x00) or appendCsvField
	// writes it, its bytes looked at once for all that asks for more than a copy.
	void field(std::string_view text, bool shown)
	{
		bool quoted = false, nul = false;
		lookAt(text, quoted, nul);
		if (nul && shown) {
			std::string cell;
			appendCsvText(cell, text);
			put(cell);
			return;
		}
		putCsvField(text, quoted, [this](std::string_view piece) { put(piece); });
	}

	std::string &out_;
	std::size_t at_;
	bool first_ = true;
};

class JsonSink {
public:
	explicit JsonSink(std::string &out) : out_(out) {}
	// A member whose value is JSON text already.
	void value(std::string_view k, std::string_view json)
	{
		key(k);
		out_.append(json);
	}
	void text(std::string_view k, std::string_view v, std::string_view)
	{
		key(k);
		if (v.empty())
			out_ += "null";
		else
			appendJsonString(out_, v);
	}
	void dumpText(std::string_view k, std::string_view bytes, std::string_view m)
	{
		text(k, utf8Text(bytes), m);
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
	void provenance(const Provenance &p)
	{
		key("manifest");
		if (!p.joined()) {
			out_ += "null";
			return;
		}
		const std::vector<std::string> &columns = p.manifest->columns();
		out_ += '{';
		for (std::size_t c = 0; c < columns.size(); ++c) {
			if (c)
				out_ += ',';
			appendJsonString(out_, columns[c]);
			out_ += ':';
			const std::string_view v = p.manifest->cell(p.row, c);
			if (v.empty())
				out_ += "null";
			else
				appendJsonString(out_, v);
		}
		out_ += '}';
	}

private:
	void key(std::string_view k)
	{
		// The first member opens the object and later ones are set off by a comma.
		out_ += first_ ? '{' : ',';
		first_ = false;
		appendJsonString(out_, k);
		out_ += ':';
	}
	std::string &out_;
	bool first_ = true;
};

class ColumnSink {
public:
	void text(std::string_view k, std::string_view, std::string_view m) { add(k, "text", m); }
	void dumpText(std::string_view k, std::string_view, std::string_view m)
	{
		add(k, "text", m);
	}
	void integer(std::string_view k, std::optional<long long>, std::string_view m)
	{
		add(k, "integer", m);
	}
	void real(std::string_view k, std::optional<float>, std::string_view m)
	{
		add(k, "real", m);
	}
	void provenance(const Provenance &) {}
	std::vector<Column> columns;

private:
	void add(std::string_view k, const char *type, std::string_view m)
	{
		columns.push_back({ std::string(k), type, std::string(m) });
	}
};

// The cells to a CellSink, leaving out the meanings.
class VirtualSink {
public:
	explicit VirtualSink(CellSink &s) : s_(s) {}
	void text(std::string_view k, std::string_view v, std::string_view) { s_.text(k, v); }
	// Exact, as the NDJSON.
	void dumpText(std::string_view k, std::string_view bytes, std::string_view)
	{
		s_.text(k, utf8Text(bytes));
	}
	void integer(std::string_view k, std::optional<long long> v, std::string_view)
	{
		s_.integer(k, v);
	}
	void real(std::string_view k, std::optional<float> v, std::string_view) { s_.real(k, v); }
	void provenance(const Provenance &p)
	{
		for (std::size_t c = 0; c < p.manifest->columns().size(); ++c)
			s_.text(p.manifest->columns()[c],
			        p.joined() ? p.manifest->cell(p.row, c) : std::string_view());
	}

private:
	CellSink &s_;
};

// Each cell to two sinks, from one walk of the row.
template <typename A, typename B> class BothSinks {
public:
	BothSinks(A &a, B &b) : a_(a), b_(b) {}
	void text(std::string_view k, std::string_view v, std::string_view m)
	{
		a_.text(k, v, m);
		b_.text(k, v, m);
	}
	void dumpText(std::string_view k, std::string_view bytes, std::string_view m)
	{
		a_.dumpText(k, bytes, m);
		b_.dumpText(k, bytes, m);
	}
	void integer(std::string_view k, std::optional<long long> v, std::string_view m)
	{
		a_.integer(k, v, m);
		b_.integer(k, v, m);
	}
	void real(std::string_view k, std::optional<float> v, std::string_view m)
	{
		a_.real(k, v, m);
		b_.real(k, v, m);
	}
	void provenance(const Provenance &p)
	{
		a_.provenance(p);
		b_.provenance(p);
	}

private:
	A &a_;
	B &b_;
};

} // namespace

void visitCells(const ModuleRow &row, CellSink &sink)
{
	VirtualSink s(sink);
	writeCells(row, s);
}

std::vector<Column> rowColumns()
{
	ColumnSink s;
	// A default row is enough, because writeCells hands over its columns whatever the row holds.
	writeCells(ModuleRow{}, s);
	return s.columns;
}

void appendCsvHeader(std::string &out, const Manifest *manifest)
{
	bool first = true;
	for (const Column &c : rowColumns()) {
		if (!first)
			out += ',';
		first = false;
		appendCsvField(out, c.name);
	}
	if (manifest)
		for (const std::string &name : manifest->columns()) {
			out += ',';
			appendCsvField(out, name);
		}
	out += "\r\n";
}

void appendCsvRow(const ModuleRow &row, std::string &out)
{
	CsvSink s(out);
	writeCells(row, s);
	s.put("\r\n");
}

void appendCsvRow(const ModuleRow &row, std::string &out, CellSink &also)
{
	CsvSink csv(out);
	VirtualSink cells(also);
	BothSinks s(csv, cells);
	writeCells(row, s);
	csv.put("\r\n");
}

void appendJsonRow(const ModuleRow &row, std::string &out)
{
	// Built on the first call and reused for later rows. The ordered type keeps its members in the
	// order they were set.
	static const nlohmann::ordered_json kHeader = [] {
		nlohmann::ordered_json header;
		setDocumentHeader(header, kLotRowSchema, "velqa-otp");
		return header;
	}();
	JsonSink s(out);
	// The values are dumped as JSON text already, so they go in raw; the text method would quote
	// them a second time.
	for (const auto &[key, value] : kHeader.items())
		s.value(key, value.dump());
	writeCells(row, s);
	// Closes the object the sink opened with its first member. No line break is written inside it,
	// as text has its control characters escaped, so each row is one line.
	out += "}\n";
}

} // namespace velqa::tools
