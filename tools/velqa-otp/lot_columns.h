#pragma once
// The rows of a lot kept column by column, for a program that takes the table whole (the
// Python module's data frames): one typed array a column, in the columns' order, filled on
// every core. The inputs are the lot's own (files as given, directories walked in name order)
// and every row is the one the lot writes for the same input.

#include <cstdint>
#include <string>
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

// Every input of `operands` judged on `jobs` threads (0: one per core). Throws ToolError when
// an operand cannot be walked; a dump that cannot be used is its error row.
LotColumns lotColumns(const std::vector<std::string> &operands, const LotSettings &settings,
                      unsigned jobs);

} // namespace velqa::tools
