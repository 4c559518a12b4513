// CSV tables parsed on several threads: every cell and line as the text was written, and a
// fault anywhere refused at the line a single thread names.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/csv_input.h"
#include "tools/common/tool_error.h"

namespace velqa::test {
namespace {

// A table written from known cells: quoted fields with commas, quotes and line breaks (long
// ones too, so that many stretches of the file begin inside quotes), empty cells, UTF-8, CRLF
// and LF records, empty lines and a byte-order mark.
struct Generated {
	std::string text;
	std::vector<std::string> header;
	std::vector<std::vector<std::string>> rows;
	std::vector<std::uint32_t> lines;    // the line each record begins on
	std::vector<std::size_t> rowOffsets; // where in `text` each record begins
};

Generated generateTable(std::size_t rows, unsigned draw)
{
	std::mt19937 rng(draw);
	const auto pick = [&](unsigned n) { return unsigned(rng() % n); };
	Generated w;
	w.header = { "path", "note", "station" };
	w.text = "\xEF\xBB\xBFpath,\"no\"\"te\",station\r\n";
	w.header[1] = "no\"te";
	std::uint32_t line = 2;
	for (std::size_t r = 0; r < rows; ++r) {
		if (pick(50) == 0) {
			w.text += pick(2) ? "\n" : "\r\n";
			++line;
		}
		std::vector<std::string> cells = { "tray" + std::to_string(r / 1000) + "/m" +
			                           std::to_string(r) + ".bin" };
		std::string note;
		switch (pick(6)) {
		case 0:
			break;
		case 1:
			note = "plain";
			break;
		case 2:
			note = "a, \"b\"\nc\r\nd";
			break;
		case 3:
			note = "\xC3\xA9t\xC3\xA9 \xE5\x85\x89";
			break;
		case 4:
			for (unsigned k = pick(200); k > 0; --k)
				note += "line\n";
			break;
		default:
			note = std::string(pick(40), 'x');
		}
		cells.push_back(note);
		cells.push_back("st" + std::to_string(pick(8)));
		w.rowOffsets.push_back(w.text.size());
		w.lines.push_back(line);
		for (std::size_t c = 0; c < cells.size(); ++c) {
			if (c)
				w.text += ',';
			const std::string &cell = cells[c];
			const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
			                   (!cell.empty() && pick(4) == 0);
			if (!quote) {
				w.text += cell;
				continue;
			}
			w.text += '"';
			for (char ch : cell) {
				w.text += ch;
				if (ch == '"')
					w.text += '"';
				line += ch == '\n';
			}
			w.text += '"';
		}
		w.text += pick(2) ? "\n" : "\r\n";
		++line;
		w.rows.push_back(std::move(cells));
	}
	return w;
}

tools::CsvTable parse(const std::string &text, unsigned jobs)
{
	return tools::parseCsv({ text.begin(), text.end() }, "t.csv", jobs);
}

std::string refusal(const std::string &text, unsigned jobs)
{
	try {
		parse(text, jobs);
	} catch (const tools::ToolError &e) {
		return e.message();
	}
	return "(accepted)";
}

TEST(CsvInput, ManyThreadsReadEveryCellAndLineAsWritten)
{
	const Generated w = generateTable(30000, 7);
	ASSERT_GT(w.text.size(), std::size_t{ 2 } << 20); // a stretch or more for every thread
	for (unsigned jobs : { 1u, 3u, 8u }) {
		SCOPED_TRACE(jobs);
		const tools::CsvTable t = parse(w.text, jobs);
		ASSERT_EQ(t.header(), w.header);
		ASSERT_EQ(t.rows(), w.rows.size());
		for (std::size_t r = 0; r < t.rows(); ++r) {
			ASSERT_EQ(t.line(r), w.lines[r]) << "row " << r;
			for (std::size_t c = 0; c < t.columns(); ++c)
				ASSERT_EQ(t.cell(r, c), w.rows[r][c])
				        << "row " << r << " column " << c;
		}
	}
}

TEST(CsvInput, AFaultAnywhereIsRefusedAtTheLineOneThreadNames)
{
	const Generated w = generateTable(30000, 11);
	struct Fault {
		const char *name;
		std::string record; // put in place of a record
		std::string said;
	};
	const Fault faults[] = {
		{ "a quote inside a field", "a.bin,x\"y,st1\n",
		  "a quote inside a field that does not begin with one" },
		{ "text after a closing quote", "a.bin,\"x\"y,st1\n",
		  "text after a quoted field's closing quote" },
		{ "a short record", "a.bin,st1\n", "2 fields, and the header has 3" },
		{ "a lone carriage return", "a.bin,x,st1\rb\n",
		  "a carriage return not followed by a line feed" },
		{ "a NUL byte", std::string("a.bin,x\0y,st1\n", 14), "a NUL byte" },
		{ "bytes not UTF-8", "a.bin,\xC3(,st1\n", "bytes that are not UTF-8" },
		{ "an unclosed quote", "a.bin,\"open,st1\n",
		  "a quoted field that is never closed" },
	};
	for (const Fault &f : faults) {
		// Early, in the middle and near the end, where different threads read it.
		for (std::size_t row :
		     { std::size_t{ 17 }, w.rows.size() / 2, w.rows.size() - 3 }) {
			SCOPED_TRACE(std::string(f.name) + ", row " + std::to_string(row));
			std::string text = w.text;
			const std::size_t at = w.rowOffsets[row];
			text.replace(at, w.rowOffsets[row + 1] - at, f.record);
			const std::string one = refusal(text, 1);
			// An unclosed quote runs on to the next quote, and is refused where that one
			// goes wrong; every other fault is refused on its own line.
			const std::string named =
			        f.name == std::string_view("an unclosed quote")
			                ? "t.csv:"
			                : "t.csv:" + std::to_string(w.lines[row]) + ": " + f.said;
			EXPECT_TRUE(one.starts_with(named)) << one;
			EXPECT_EQ(refusal(text, 8), one);
		}
	}
	// A quote left open to the end of the file.
	const std::string open = w.text + "a.bin,\"to the end\n" + std::string(1 << 20, 'x') + "\n";
	const auto openedOn = 1 + std::count(w.text.begin(), w.text.end(), '\n');
	EXPECT_EQ(refusal(open, 1),
	          "t.csv:" + std::to_string(openedOn) + ": a quoted field that is never closed");
	EXPECT_EQ(refusal(open, 8), refusal(open, 1));
}

} // namespace
} // namespace velqa::test
