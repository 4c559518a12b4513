// The lot's rows as columns, packed to travel between processes: read back, every cell is the
// one packed, whatever the width of its codes; bytes cut, lengthened or changed are refused.

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/common/tool_error.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_columns.h"
#include "tools/velqa-otp/lot_row.h"

namespace velqa::test {
namespace {

using nlohmann::json;
using tools::LotColumns;
using tools::ModuleRow;
using tools::PackedTable;

// `rows` rows: dumps of varied values, some with a bad block or cut short, and rows that could
// not be used, each path its own (so the path column takes a code as wide as the rows need).
// Each row is also packed a row at a time, in order, when `packed` is given.
struct Packed {
	tools::RowPacker alone, withCsv; // the second given the rows with their CSV lines
	std::string csv, lotCsv;         // withCsv's lines, and the lot's own
};
LotColumns table(std::size_t rows, std::size_t dumps, Packed *packed = nullptr)
{
	static const json sample = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	LotColumns t(rows);
	ModuleRow r;
	for (std::size_t i = 0; i < rows; ++i) {
		r.index = i + 1;
		r.path = "lot/m" + std::to_string(i) + ".bin";
		if (i >= dumps || i % 7 == 3) {
			r.sha256.clear();
			tools::markUnreadable(r, r.path + ": cannot be read");
		} else {
			json d = sample;
			d["white_balance"]["module"]["rg"] = 500 + int(i % 80);
			d["autofocus"]["infinity"] = 150 + int(i % 61);
			if (i % 5 == 1)
				d["faults"] = { { "white_balance", "bad_checksum" } };
			if (i % 11 == 4)
				d["truncate_to"] = 3400 + int(i % 300);
			tools::evaluateDump(tools::buildDump(d), tools::LotSettings{}, r);
		}
		t.set(i, r);
		if (packed) {
			packed->alone.add(r);
			packed->withCsv.add(r, packed->csv);
			tools::appendCsvRow(r, packed->lotCsv);
		}
	}
	return t;
}

void expectSameCells(const LotColumns &t, const PackedTable &p)
{
	ASSERT_EQ(p.rows, t.rows());
	ASSERT_EQ(p.columns.size(), t.columns.size());
	for (std::size_t k = 0; k < t.columns.size(); ++k) {
		const tools::CellColumn &c = t.columns[k];
		const tools::PackedColumn &q = p.columns[k];
		ASSERT_EQ(q.name, c.name);
		for (std::size_t i = 0; i < t.rows(); ++i) {
			switch (q.type) {
			case 't': {
				const std::uint32_t code = q.code(i);
				ASSERT_EQ(code != 0, bool(c.present[i])) << c.name << " row " << i;
				if (code) {
					ASSERT_EQ(q.values[code - 1], c.text[i]) << c.name << " row " << i;
				}
				break;
			}
			case 'i':
				ASSERT_EQ(bool(q.present[i]), bool(c.present[i])) << c.name << " row " << i;
				ASSERT_EQ(q.integer(i), c.integer[i]) << c.name << " row " << i;
				break;
			default:
				ASSERT_EQ(std::bit_cast<std::uint64_t>(q.real(i)),
				          std::bit_cast<std::uint64_t>(c.real[i]))
				        << c.name << " row " << i;
			}
		}
	}
}

TEST(LotColumns, PackedCellsReadBackAsTheyWereAtEveryCodeWidth)
{
	// 200 rows: codes of a byte; 1,000: two bytes for the paths; 70,000: four.
	for (const auto &[rows, dumps] : { std::pair<std::size_t, std::size_t>{ 200, 200 },
	                                   { 1000, 300 },
	                                   { 70000, 40 } }) {
		SCOPED_TRACE(rows);
		Packed byRow;
		const LotColumns t = table(rows, dumps, &byRow);
		const std::string packed = tools::packColumns(t);
		expectSameCells(t, tools::unpackColumns(packed));
		// The same bytes, however many threads pack it, or packed a row at a time.
		EXPECT_EQ(tools::packColumns(t, 4), packed);
		EXPECT_EQ(byRow.alone.bytes(), packed);
		EXPECT_EQ(byRow.withCsv.bytes(), packed);
		EXPECT_EQ(byRow.csv, byRow.lotCsv);
	}
	// A table with no rows, as a lot of nothing frames it.
	const LotColumns none(0);
	expectSameCells(none, tools::unpackColumns(tools::packColumns(none)));
	EXPECT_EQ(tools::RowPacker().bytes(), tools::packColumns(none));
}

TEST(LotColumns, DamagedPacksAreRefused)
{
	const std::string packed = tools::packColumns(table(40, 40));
	auto refused = [](const std::string &bytes) {
		try {
			tools::unpackColumns(bytes);
		} catch (const tools::ToolError &e) {
			return std::string(e.what()).starts_with("lot rows: not a usable packed table");
		}
		return false;
	};
	for (std::size_t cut = 0; cut < packed.size(); ++cut)
		ASSERT_TRUE(refused(packed.substr(0, cut))) << "cut at " << cut;
	EXPECT_TRUE(refused(packed + '\0'));

	std::string otherVersion = packed;
	otherVersion[4] = '\x7f';
	EXPECT_TRUE(refused(otherVersion));

	// The last column is text (a check's reason): its last code set past its values.
	const PackedTable p = tools::unpackColumns(packed);
	ASSERT_EQ(p.columns.back().type, 't');
	ASSERT_EQ(p.columns.back().width, 1u);
	std::string badCode = packed;
	badCode.back() = char(p.columns.back().values.size() + 1);
	EXPECT_TRUE(refused(badCode));

	// Any byte changed: refused, or read with every code naming a value (and never a read
	// beyond the bytes, which the sanitizers watch).
	for (std::size_t at = 0; at < packed.size(); at += 7) {
		std::string changed = packed;
		changed[at] = char(~changed[at]);
		try {
			const PackedTable q = tools::unpackColumns(changed);
			for (const tools::PackedColumn &c : q.columns)
				for (std::size_t i = 0; c.type == 't' && i < q.rows; ++i)
					ASSERT_LE(c.code(i), c.values.size()) << "byte " << at;
		} catch (const tools::ToolError &) {
		}
	}
}

} // namespace
} // namespace velqa::test
