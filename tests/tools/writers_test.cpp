// The writers in-process: typed results in, text out. Each writer is given judged dumps of the
// sample with one change each and a dump that could not be used, and what it writes is read
// back (CSV and JSON parsed) and held against the typed result it was given.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/common/dump_image.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_report.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"
#include "tools/writers/dump_writers.h"

namespace velqa::test {
namespace {

using nlohmann::json;
using tools::Outcome;

json sampleWith(const json &change)
{
	json d = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	// A merge patch goes down into objects and replaces only the members it names, so a change to
	// one code leaves its neighbours as the sample has them. Arrays are replaced whole.
	d.merge_patch(change);
	return d;
}

// Just past the limit: the module's 0.673998 over the golden 0.586021 is 1.1501, a deviation of
// 15.01 % against 15 %.
const json kBgFails = { { "white_balance", { { "module", { { "bg", 690 } } } } } };
const json kWbBadChecksum = { { "faults", { { "white_balance", "bad_checksum" } } } };
// The cut falls inside the second dual-camera block, the last one, so the other seven stay whole.
const json kTruncated = { { "truncate_to", 4517 } };

// A row of the lot as the workers fill it: judged with the default limits.
tools::ModuleRow row(std::uint64_t index, const std::string &path, const json &change)
{
	tools::ModuleRow r;
	r.index = index;
	r.path = path;
	// The dump is built in memory and judged without touching a file; the path is only a label,
	// which lets a test use names that would be awkward on disk.
	tools::evaluateDump(tools::buildDump(sampleWith(change)), tools::LotSettings{}, r);
	return r;
}

tools::ModuleRow unreadableRow(std::uint64_t index, const std::string &path)
{
	tools::ModuleRow r;
	r.index = index;
	r.path = path;
	tools::markUnreadable(r, path + ": 12 bytes, not a dump");
	r.notADump = true;
	return r;
}

// Whether `text` holds `part`; the text is shown when a test says otherwise.
bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}
// Macros rather than functions, so that a failure is reported at the line of the test that uses
// them. The text is evaluated a second time when the check fails.
#define EXPECT_HAS(text, part) EXPECT_TRUE(has(text, part)) << (text)
#define EXPECT_FALSE_HAS(text, part) EXPECT_FALSE(has(text, part)) << (text)

// RFC 4180, one record without its line end.
std::vector<std::string> csvFields(const std::string &record)
{
	// There is one field from the start, so an empty record reads as one empty field and n commas
	// outside quotes give n + 1 fields.
	std::vector<std::string> fields(1);
	bool quoted = false;
	for (std::size_t i = 0; i < record.size(); ++i) {
		const char c = record[i];
		// A doubled quote inside a quoted field stands for one quote and has to be tried before
		// the lone quote, which opens or closes the field. The record "a,""b""" reads as a,"b" in
		// a single field: its comma is taken as text because the field is still open.
		if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"')
			fields.back() += record[++i];
		else if (c == '"')
			quoted = !quoted;
		else if (c == ',' && !quoted)
			fields.emplace_back();
		else
			fields.back() += c;
	}
	return fields;
}

// A CSV text cell as the text it holds: the one leading apostrophe that marks a cell a
// spreadsheet would otherwise run as a formula taken off.
std::string cellText(const std::string &cell)
{
	return !cell.empty() && cell.front() == '\'' ? cell.substr(1) : cell;
}

// Lot rows -------------------------------------------------------------

// CSV and NDJSON come from one list of columns: the same cells in the same order, a value the
// row does not have empty in CSV and null in NDJSON, and a path of any bytes read back as it
// was given.
TEST(LotRowWriters, CsvAndNdjsonHoldTheSameCellsInColumnOrder)
{
	struct Case {
		tools::ModuleRow row;
		const char *status;
		bool whiteBalance; // the white-balance columns have values
		bool error;        // the error column has one
	};
	const std::vector<Case> cases = {
		{ row(1, "plain.bin", json::object()), "pass", true, false },
		{ row(2, "b/g, \"off\"\nby 15 %.bin", kBgFails), "fail", true, false },
		{ row(3, "wb checksum.bin", kWbBadChecksum), "fail", false, false },
		{ unreadableRow(4, "short.bin"), "error", false, true },
		{ row(5, "=HYPERLINK(\"http://x\",\"y\").bin", json::object()), "pass", true,
		  false },
		{ unreadableRow(6, "-0.25"), "error", false, true },
		{ row(7, "'quoted.bin", json::object()), "pass", true, false },
	};
	const std::vector<tools::Column> columns = tools::rowColumns();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.row.path);
		std::string csv, ndjson;
		tools::appendCsvRow(c.row, csv);
		tools::appendJsonRow(c.row, ndjson);
		ASSERT_EQ(csv.substr(csv.size() - 2), "\r\n");
		ASSERT_EQ(ndjson.back(), '\n');
		ASSERT_EQ(ndjson.find('\n'), ndjson.size() - 1) << "one line a row";
		const std::vector<std::string> cells = csvFields(csv.substr(0, csv.size() - 2));
		const nlohmann::ordered_json line = nlohmann::ordered_json::parse(ndjson);
		ASSERT_EQ(cells.size(), columns.size());
		ASSERT_EQ(line.size(), columns.size() + 4)
		        << "the document fields, then the columns";
		EXPECT_EQ(line.at("schema"), "velqa-otp-lot-row");

		std::size_t i = 0;
		auto member = std::next(line.begin(), 4);
		for (const tools::Column &col : columns) {
			SCOPED_TRACE(col.name);
			ASSERT_EQ(member.key(), col.name);
			const std::string &cell = cells[i++];
			const nlohmann::ordered_json &v = *member++;
			EXPECT_EQ(cell.empty(), v.is_null());
			if (v.is_string()) {
				const std::string text = v.get<std::string>();
				EXPECT_EQ(cellText(cell), text);
				EXPECT_EQ(cell.front() == '\'',
				          std::string_view("=+-@\t\r'").find(text.front()) !=
				                  std::string_view::npos);
			} else if (v.is_number()) {
				EXPECT_EQ(std::stod(cell), v.get<double>());
			}
		}
		EXPECT_EQ(line.at("path"), c.row.path);
		EXPECT_EQ(line.at("status"), c.status);
		EXPECT_EQ(line.at("wb_rg").is_number(), c.whiteBalance);
		EXPECT_EQ(line.at("error").is_string(), c.error);
		EXPECT_EQ(line.at("index"), c.row.index);
	}
}

// Rows appended to one text, as a batch of the lot gathers them, are each row as written alone,
// in order, whatever the text held before and however long a row is.
TEST(LotRowWriters, CsvRowsAppendedOneAfterAnotherAreTheRowsAlone)
{
	const std::vector<tools::ModuleRow> rows = {
		row(1, "plain.bin", json::object()),
		row(2, std::string(9000, 'p') + ",\"long\".bin", kBgFails),
		unreadableRow(3, "short.bin"),
		row(4, "=one, more.bin", json::object()),
	};
	std::string together = "before\r\n", alone = together;
	for (const tools::ModuleRow &r : rows) {
		tools::appendCsvRow(r, together);
		std::string one;
		tools::appendCsvRow(r, one);
		alone += one;
	}
	EXPECT_EQ(together, alone);
	EXPECT_EQ(together.find('\0'), std::string::npos) << "no byte of the room left in the text";
}

// A byte that asks for quotes, or a NUL, anywhere in a text cell is found, whatever its place
// and the text's length: the row's path cell is the cell such a byte makes of it (quoted, the
// quote doubled, the NUL shown, the formula marked), and a text of none stays as it is.
TEST(LotRowWriters, CsvFindsEveryByteThatAsksForMoreWhereverItIs)
{
	for (std::size_t length = 1; length <= 40; ++length) {
		const std::string plain(length, 'p');
		std::string csv;
		tools::appendCsvRow(row(1, plain, json::object()), csv);
		EXPECT_EQ(csv.substr(0, length + 1), plain + ",") << "length " << length;
		for (const char special : { ',', '"', '\r', '\n', '\0', '=' })
			for (std::size_t at = 0; at < length; ++at) {
				SCOPED_TRACE(testing::Message() << "byte " << int(special) << " at "
				                                << at << " of " << length);
				std::string path = plain;
				path[at] = special;
				const std::string before = plain.substr(0, at),
				                  after = plain.substr(at + 1);
				std::string cell;
				tools::appendCsvText(cell, path);
				switch (special) {
				case '"':
					EXPECT_EQ(cell, "\"" + before + "\"\"" + after + "\"");
					break;
				case '\0':
					EXPECT_EQ(cell, before + "\\x00" + after);
					break;
				case '=':
					EXPECT_EQ(cell, at == 0 ? "'" + path : path);
					break;
				default: // a carriage return first starts a formula too, and is marked
					EXPECT_EQ(cell,
					          (at == 0 && special == '\r' ? "\"'" : "\"") +
					                  path + "\"");
				}
				csv.clear();
				tools::appendCsvRow(row(1, path, json::object()), csv);
				EXPECT_EQ(csv.substr(0, cell.size() + 1), cell + ",");
			}
	}
}

TEST(LotRowWriters, HeaderNamesEveryColumnOnce)
{
	std::string header;
	tools::appendCsvHeader(header);
	std::vector<std::string> names;
	for (const tools::Column &c : tools::rowColumns())
		names.push_back(c.name);
	// The last two characters are the line end. The names are compared in column order first; the
	// sort comes after, to bring duplicates next to each other.
	EXPECT_EQ(csvFields(header.substr(0, header.size() - 2)), names);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// inspect and check ----------------------------------------------------

struct Captured {
	std::string out, err;
};

// Runs the given function and returns what it wrote to the two standard streams. GoogleTest allows
// one capture of a stream at a time, so calls must not be nested.
template <typename Write> Captured capture(Write write)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	write();
	// Text still held in the stdio buffer must reach the captured stream before it is read.
	std::fflush(stdout);
	Captured c;
	c.out = testing::internal::GetCapturedStdout();
	c.err = testing::internal::GetCapturedStderr();
	return c;
}

struct Judged {
	tools::DumpSource source;
	tools::ModuleResult result;
};

Judged judged(const std::string &path, const json &change)
{
	const tools::ModuleRow r = row(1, path, change);
	// The error is left empty for a dump that could be used; kUnusable is the reverse, with an
	// error and no checksum.
	return { { path, r.sha256, "" }, r.result };
}

const tools::DumpSource kUnusable = { "junk.bin", "", "junk.bin: 12 bytes, not a dump" };

TEST(CheckWriters, TextAndJsonSayEveryFindingOfEachDump)
{
	const std::vector<Judged> dumps = { judged("sample.bin", json::object()),
		                            judged("bg.bin", kBgFails) };
	const auto run = [&](tools::Format format) {
		return capture([&] {
			auto w = tools::checkWriter(format);
			w->add(dumps[0].source, dumps[0].result);
			// The unusable dump stands between the two good ones, so the test also shows that it
			// neither stops the writer nor disturbs the order. Its result is a default one that
			// must not be reported.
			w->add(kUnusable, tools::ModuleResult{});
			w->add(dumps[1].source, dumps[1].result);
			w->finish();
		});
	};

	const Captured text = run(tools::Format::Text);
	// In text the unusable dump goes to standard error only; in JSON it takes its place in the
	// document and standard error stays empty.
	EXPECT_EQ(text.err, "velqa-otp: junk.bin: 12 bytes, not a dump\n");
	EXPECT_FALSE_HAS(text.out, "junk.bin");
	EXPECT_HAS(text.out, ("bg.bin\n  pass  required blocks valid"));
	EXPECT_HAS(text.out,
	           ("\n  fail  white balance b/g against golden                   module 0.673998, "
	            "golden 0.586021, b/g deviation 15.01 % above 15 %\n"));
	EXPECT_HAS(text.out, "\n  skip  autofocus infinity position");

	const Captured js = run(tools::Format::Json);
	EXPECT_EQ(js.err, "");
	const json doc = json::parse(js.out);
	EXPECT_EQ(doc.at("schema"), "velqa-otp-check");
	ASSERT_EQ(doc.at("dumps").size(), 3u);
	// Compared as a whole object, so a verdict or a list of checks beside the error would fail.
	EXPECT_EQ(doc["dumps"][1], (json{ { "dump", "junk.bin" }, { "error", kUnusable.error } }));
	// Entry 1 is the unusable dump, so entries 0 and 2 belong to dumps[0] and dumps[1].
	for (std::size_t d : { 0u, 2u }) {
		const Judged &j = dumps[d == 0 ? 0 : 1];
		const json &entry = doc["dumps"][d];
		EXPECT_EQ(entry.at("dump"), j.source.path);
		EXPECT_EQ(entry.at("sha256"), j.source.sha256);
		EXPECT_EQ(entry.at("verdict"), tools::outcomeKey(j.result.verdict()));
		// A check that was skipped is still listed, so the number of entries is the same for every
		// judged dump.
		ASSERT_EQ(entry.at("checks").size(), std::size(tools::kChecks));
		std::size_t i = 0;
		for (const tools::Finding &f : j.result.findings) {
			const json &c = entry["checks"][i++];
			EXPECT_EQ(c.at("check"), tools::checkInfo(f.check).key);
			EXPECT_EQ(c.at("result"), tools::outcomeKey(f.outcome));
			EXPECT_EQ(c.at("detail"), f.words);
		}
	}
	EXPECT_EQ(doc["dumps"][0]["verdict"], "pass");
	EXPECT_EQ(doc["dumps"][2]["verdict"], "fail");
	EXPECT_EQ(doc["dumps"][2]["checks"][2]["result"], "fail");
}

TEST(InspectWriters, OneDumpIsItsTableManyAreALineEachAndATotal)
{
	const Judged bad = judged("wb.bin", kWbBadChecksum);
	const Judged shortDump = judged("short.bin", kTruncated);
	const Judged good = judged("good.bin", json::object());

	const Captured one = capture([&] {
		// The number of dumps announced here picks the form: one gives the full table, more give a
		// line each and a total.
		auto w = tools::inspectWriter(tools::Format::Text, 1);
		w->add(bad.source, bad.result.module);
		w->finish();
	});
	EXPECT_HAS(one.out, "wb.bin\n  block ");
	EXPECT_HAS(one.out, "\n  white balance ");
	EXPECT_HAS(one.out, "bad checksum");
	EXPECT_FALSE_HAS(one.out, "total:");

	const auto many = [&](tools::Format format) {
		return capture([&] {
			// The four announced dumps include the one that could not be used.
			auto w = tools::inspectWriter(format, 4);
			w->add(good.source, good.result.module);
			w->add(bad.source, bad.result.module);
			w->add(kUnusable, tools::DecodedModule{});
			w->add(shortDump.source, shortDump.result.module);
			w->finish();
		});
	};
	const Captured text = many(tools::Format::Text);
	// The whole output is compared: the unusable dump has no line here but is counted, 1 valid + 2
	// invalid + 1 unreadable = 4.
	EXPECT_EQ(text.out, "good.bin: 8/8 blocks valid\n"
	                    "wb.bin: 7/8 blocks valid; invalid: white balance (bad checksum)\n"
	                    "short.bin: 7/8 blocks valid; invalid: second dual camera (short)\n"
	                    "total: 4 dumps, 1 all valid, 2 with invalid blocks, 1 unreadable\n");
	EXPECT_EQ(text.err, "velqa-otp: junk.bin: 12 bytes, not a dump\n");

	const json doc = json::parse(many(tools::Format::Json).out);
	EXPECT_EQ(doc.at("total"), (json{ { "dumps", 4 }, { "invalid", 2 }, { "unreadable", 1 } }));
	ASSERT_EQ(doc.at("dumps").size(), 4u);
	EXPECT_EQ(doc["dumps"][0]["valid"], true);
	EXPECT_EQ(doc["dumps"][1]["blocks"][1]["verdict"], "bad_checksum");
	EXPECT_EQ(doc["dumps"][2].at("error"), kUnusable.error);
	// A block the dump ends inside has no flag or checksums to show.
	const json &last = doc["dumps"][3]["blocks"].back();
	EXPECT_EQ(last.at("verdict"), "short");
	EXPECT_FALSE(last.contains("flag"));
	EXPECT_FALSE(last.contains("stored_checksum"));
	EXPECT_TRUE(doc["dumps"][3]["blocks"][0].contains("stored_checksum"));
}

// A name that would set a terminal's title: the text shows it escaped, in every line that
// names the dump and in the message of one that could not be used; the JSON keeps the bytes.
TEST(InspectAndCheckWriters, TextShowsControlCharactersOfANameEscaped)
{
	const std::string name = "m\x1b]0;owned\x07.bin", shown = "m\\x1b]0;owned\\x07.bin";
	const Judged dump = judged(name, kBgFails);
	const tools::DumpSource unusable = { "u" + name, "",
		                             "u" + name + ": 12 bytes, not a dump" };
	const auto run = [&](auto write) {
		const Captured c = capture(write);
		for (const std::string *text : { &c.out, &c.err })
			for (const char b : *text)
				EXPECT_FALSE((static_cast<unsigned char>(b) < 0x20 && b != '\n') ||
				             b == 0x7f)
				        << *text;
		EXPECT_EQ(c.err, "velqa-otp: u" + shown + ": 12 bytes, not a dump\n");
		return c;
	};
	for (const std::size_t dumps : { 1u, 2u }) {
		const Captured inspect = run([&] {
			auto w = tools::inspectWriter(tools::Format::Text, dumps);
			w->add(dump.source, dump.result.module);
			w->add(unusable, tools::DecodedModule{});
			w->finish();
		});
		EXPECT_HAS(inspect.out, shown + (dumps == 1 ? "\n" : ": 8/8"));
	}
	const Captured check = run([&] {
		auto w = tools::checkWriter(tools::Format::Text);
		w->add(dump.source, dump.result);
		w->add(unusable, tools::ModuleResult{});
		w->finish();
	});
	EXPECT_HAS(check.out, shown + "\n  pass");
	const Captured js = capture([&] {
		auto w = tools::checkWriter(tools::Format::Json);
		w->add(dump.source, dump.result);
		w->finish();
	});
	EXPECT_EQ(json::parse(js.out)["dumps"][0]["dump"], name);
}

// The lot's statistics -------------------------------------------------

tools::LotStats statsOf(const std::vector<tools::ModuleRow> &rows)
{
	// Default settings again, the same that the rows were judged with.
	tools::LotStats s{ tools::LotSettings{} };
	for (const tools::ModuleRow &r : rows)
		s.add(r);
	return s;
}

TEST(LotStatsWriters, JsonAndTextCountTheSameLot)
{
	const tools::LotStats s =
	        statsOf({ row(1, "a.bin", json::object()), row(2, "b.bin", kBgFails),
	                  unreadableRow(3, "c.bin"), row(4, "d.bin", kWbBadChecksum) });
	const json j = tools::lotStatsJson(s);
	EXPECT_EQ(j.at("inputs"), 4);
	EXPECT_EQ(j.at("judged"), 3);
	EXPECT_EQ(j.at("pass"), 1);
	EXPECT_EQ(j.at("fail"), 2);
	EXPECT_EQ(j.at("not_a_dump"), 1);
	EXPECT_EQ(j.at("unreadable"), 0);
	EXPECT_DOUBLE_EQ(j.at("yield").get<double>(), 1.0 / 3.0) << "of the judged dumps";
	const json &wb = j["blocks"]["white_balance"];
	EXPECT_EQ(wb["verdicts"]["valid"], 2);
	EXPECT_EQ(wb["verdicts"]["bad_checksum"], 1);
	EXPECT_DOUBLE_EQ(wb["yield"].get<double>(), 2.0 / 3.0) << "of the readable dumps";
	const json &bg = j["checks"]["wb_bg"];
	EXPECT_EQ(bg["fail"], 1);
	EXPECT_EQ(bg["skip"], 1);
	// Only a module that failed or warned is ranked: a.bin passed.
	ASSERT_EQ(bg["worst"].size(), 1u);
	EXPECT_EQ(bg["worst"][0]["dump"], "b.bin");
	EXPECT_EQ(bg["worst"][0]["index"], 2);
	EXPECT_EQ(j["quantities"]["wb_bg"]["count"], 2);
	EXPECT_EQ(j["quantities"]["af_stroke"]["count"], 3);
	// One module ID in three readable modules of the sample.
	EXPECT_EQ(j["repeated_module_ids"]["ids"], 1);
	EXPECT_EQ(j["repeated_module_ids"]["modules"], 3);
	EXPECT_EQ(j["repeated_module_ids"]["listed"][0]["first_index"], 1);
	EXPECT_EQ(j["repeated_module_ids"]["listed"][0]["dumps"], 3) << "the first holder counts";
	EXPECT_EQ(j["golden"]["modules"], 2);
	EXPECT_EQ(j["golden"]["apart"], 0);

	const std::string text = tools::lotStatsText(s);
	EXPECT_EQ(text.substr(0, text.find("\n\n")),
	          "lot: 4 files: 3 dumps judged, 1 pass, 2 fail; apart from them 1 not a dump, 0 "
	          "unreadable\nyield 33.33 % of the 3 judged dumps");
	EXPECT_HAS(text, "\nwhite balance                2         0            1");
	EXPECT_HAS(text, "66.67%\n");
	EXPECT_HAS(text, "repeated module IDs: 1 IDs shared by 3 modules\n");
	EXPECT_HAS(text, ": 3 modules: the first at row 1, again b.bin (row 2) and in 1 more\n");
	EXPECT_HAS(text, "\nworst for white balance b/g against golden:\n  b.bin: module 0.673998, "
	                 "golden 0.586021, b/g deviation 15.01 % above 15 %\n");
	EXPECT_HAS(text, "\nnot judged:\n  c.bin: 12 bytes, not a dump\n");

	const json doc = json::parse(tools::lotStatsDocument(s));
	EXPECT_EQ(doc.at("schema"), "velqa-otp-lot-stats");
	EXPECT_EQ(doc.at("inputs"), 4);
}

// A lot of which nothing could be read has no yield per block and no distributions: null in
// JSON, not a division by zero.
TEST(LotStatsWriters, LotOfNothingReadableHasNoFigures)
{
	const tools::LotStats s = statsOf({ unreadableRow(1, "x.bin"), unreadableRow(2, "y.bin") });
	const json j = tools::lotStatsJson(s);
	EXPECT_TRUE(j.at("yield").is_null()) << "no dump judged, no yield";
	EXPECT_TRUE(j["blocks"]["autofocus"]["yield"].is_null());
	for (const auto &[key, q] : j["quantities"].items()) {
		SCOPED_TRACE(key);
		EXPECT_EQ(q["count"], 0);
		EXPECT_TRUE(q["mean"].is_null());
		EXPECT_TRUE(q["percentiles"]["p50"].is_null());
	}
	EXPECT_TRUE(j["golden"]["majority"].is_null());
	EXPECT_TRUE(j["lens_shading_mean_relative_gain"]["planes"][0][0].is_null());

	const std::string text = tools::lotStatsText(s);
	EXPECT_HAS(text, ("\nno yield: no dump was judged\n"));
	EXPECT_FALSE_HAS(text, "golden values:");
	EXPECT_HAS(text, ("\nwb_rg                           0\n"));
}

// A row of the report is marked by a stated threshold, not by any one bad block: 1 bad block
// in 200 (99.5 %) is not marked, 2 in 100 (98 %) is.
TEST(LotReport, BlockRowMarkedBelowTheThreshold)
{
	const tools::ModuleRow good = row(1, "good.bin", json::object());
	const tools::ModuleRow bad = row(1, "bad.bin", kWbBadChecksum);
	struct Case {
		int judged, bad;
		bool marked;
	};
	for (const Case c :
	     { Case{ 200, 1, false }, Case{ 100, 2, true }, Case{ 100, 0, false } }) {
		SCOPED_TRACE(std::to_string(c.bad) + " of " + std::to_string(c.judged));
		tools::LotStats s{ tools::LotSettings{} };
		for (int i = 0; i < c.judged; ++i) {
			tools::ModuleRow r = i < c.bad ? bad : good;
			r.index = std::uint64_t(i + 1);
			s.add(r);
		}
		const std::string html = tools::htmlReport(s);
		EXPECT_EQ(has(html, "<tr class=\"bad\"><td>white balance</td>"), c.marked);
		EXPECT_EQ(has(html, "<tr><td>white balance</td>"), !c.marked);
	}
}

// Files not judged: the JSON and the report list far more than the first ten, and every output
// says how many are left out.
TEST(LotStatsWriters, NotJudgedListSaysWhatItLeavesOut)
{
	std::vector<tools::ModuleRow> rows;
	for (std::uint64_t i = 1; i <= 250; ++i)
		rows.push_back(unreadableRow(i, "n" + std::to_string(i)));
	const tools::LotStats s = statsOf(rows);
	const json j = tools::lotStatsJson(s);
	ASSERT_EQ(j["not_judged_listed"].size(), 200u);
	EXPECT_EQ(j["not_judged_listed"][199]["dump"], "n200");
	EXPECT_HAS(tools::htmlReport(s), "<td class=\"dump\">n200</td>");
	EXPECT_HAS(tools::htmlReport(s), ">50 more are not listed here");
	const std::string text = tools::lotStatsText(s);
	EXPECT_HAS(text, "\n  n20: 12 bytes, not a dump\n  and 230 more (");
	EXPECT_FALSE_HAS(text, "n21:");
}

// One outlier does not take the histogram's range: the range is the bulk's, and what lies beyond
// is counted. Codes 500 to 519 fifty times each, and one code far off.
TEST(HistogramRange, FromTheBulkWithTheOutliersCounted)
{
	struct Case {
		const char *name;
		bool code;
		double outlier;
		std::optional<double> upper;
		bool above, limitDrawn;
	};
	const Case cases[] = {
		{ "code 65535 above", true, 65535, std::nullopt, true, false },
		{ "far below", true, -30000, std::nullopt, false, false },
		// A derived quantity whose outlier lies beyond its bins (a golden code of 0).
		{ "beyond the bins", false, 1e6, std::nullopt, true, false },
		{ "a near limit is drawn", true, 65535, 525.0, true, true },
		{ "a far limit is named", true, 65535, 9000.0, true, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		tools::Quantity q{ "q",
			           "Q",
			           "code",
			           c.code,
			           std::nullopt,
			           c.upper,
			           {},
			           tools::BinnedDistribution(-32768, 1, 65536 + 32768),
			           {} };
		const auto add = [&](double v) {
			q.moments.add(v);
			if (c.code)
				q.bins.addKey(std::int64_t(v + 32768));
			else
				q.bins.addValue(v);
		};
		for (int k = 0; k < 1000; ++k)
			add(500 + k % 20);
		add(c.outlier);
		const tools::HistogramRange r = tools::histogramRange(q);
		EXPECT_LT(r.lo, 500);
		EXPECT_GT(r.hi, 519);
		EXPECT_GT(r.lo, 490) << "the bulk is not squeezed";
		EXPECT_LT(r.hi, c.limitDrawn ? 550 : 530);
		EXPECT_EQ(r.groups.above, c.above ? 1u : 0u);
		EXPECT_EQ(r.groups.below, c.above ? 0u : 1u);
		std::uint64_t inside = 0;
		for (std::uint64_t n : r.groups.counts)
			inside += n;
		EXPECT_EQ(inside, 1000u);
		EXPECT_EQ(r.upperLimit.has_value(), c.limitDrawn);
		EXPECT_EQ(r.offScale.size(), c.upper && !c.limitDrawn ? 1u : 0u);
		// The median and the spread of the bulk: codes 500 to 519 evenly, MAD 5 codes.
		EXPECT_NEAR(q.bins.percentile(50).value(), 509.5, 0.5);
		EXPECT_NEAR(tools::scaledMad(q.bins).value(), 5 * tools::kMadScale, 1e-9);
	}
}

} // namespace
} // namespace velqa::test
