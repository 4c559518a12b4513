#pragma once
// The rows of a lot kept column by column, for a program that takes the table whole (the
// Python module's data frames): one typed array a column, in the columns' order, filled on
// every core. The inputs are the lot's own (files as given, directories walked in name order)
// and every row is the one the lot writes for the same input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/velqa-otp/lot_row.h"

namespace velqa::tools {

struct CellColumn {
	std::string name;
	const char *type; // text, integer, real: as rowColumns() names them
	// One of these holds the cells, by the type; `present` is 0 where the row has no value.
	std::vector<std::string> text;
	std::vector<std::int64_t> integer;
	std::vector<double> real; // the double that reads as the cell's text; NaN when absent
	std::vector<std::uint8_t> present;
};

class LotColumns {
public:
	explicit LotColumns(std::size_t rows);
	// Row `i`'s cells; rows of distinct `i` may be set from different threads at once.
	void set(std::size_t i, const ModuleRow &row);

	std::size_t rows() const { return rows_; }
	std::vector<CellColumn> columns;

private:
	std::size_t rows_;
};

// A table packed into bytes, to carry rows between the processes of one run (a cluster's workers
// and their client, who may be on machines of other word sizes): each text column as its distinct
// values and a code a row, in 1, 2 or 4 bytes as the values need; integers and reals as they are
// held, little-endian. Columns are packed on up to `jobs` threads.
std::string packColumns(const LotColumns &table, unsigned jobs = 1);

// Rows packed one after another as they are judged, into the bytes packColumns() gives for the
// same rows: for one thread that sends its rows on at once and keeps no table of them.
class ColumnPacker;
class RowPacker {
public:
	RowPacker();
	~RowPacker();
	RowPacker(const RowPacker &) = delete;
	RowPacker &operator=(const RowPacker &) = delete;

	void add(const ModuleRow &row);
	// add(), and the row's CSV line appended to `csv` as appendCsvRow() writes it, from one walk
	// of the row.
	void add(const ModuleRow &row, std::string &csv);
	std::string bytes() const;

private:
	std::vector<ColumnPacker> columns_;
	std::uint64_t rows_ = 0;
};

// A packed table read in place: views into the bytes, which must outlive it.
struct PackedColumn {
	std::string_view name;
	char type; // 't'ext, 'i'nteger, 'r'eal
	std::vector<std::string_view> values; // text: the distinct values; code k is values[k - 1]
	unsigned width = 0;                   // text: bytes a code; code 0 is no value
	const std::uint8_t *cells = nullptr;  // a code, or an integer's or real's 8 bytes, a row
	const std::uint8_t *present = nullptr; // integer: 0 where the row has no value

	std::uint32_t code(std::size_t row) const;
	std::int64_t integer(std::size_t row) const;
	double real(std::size_t row) const; // NaN when the row has no value
};
struct PackedTable {
	std::uint64_t rows = 0;
	std::vector<PackedColumn> columns;
};
// Throws ToolError unless `bytes` are a table packed by this build, its columns the rows' own.
PackedTable unpackColumns(std::string_view bytes);

// Every input of `operands` judged on `jobs` threads (0: one per core). Throws ToolError when
// an operand cannot be walked; a dump that cannot be used is its error row.
LotColumns lotColumns(const std::vector<std::string> &operands, const LotSettings &settings,
                      unsigned jobs);

} // namespace velqa::tools
