#pragma once
// A CSV file with a header row (RFC 4180), read whole below a bound and kept in one buffer: the
// cells' text one after another, unquoted in place, with an offset a cell. Fields are separated
// by commas and records by CRLF or LF; a field in double quotes may hold commas, line breaks
// and quotes (doubled). A UTF-8 byte-order mark before the header is left out, and so are empty
// lines (a file's last line break among them). The text must be UTF-8 without a NUL byte, and
// every record must have as many fields as the header; anything else is refused with the file,
// the line and the reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/parallel.h"

namespace velqa::tools {

class CsvTable {
public:
	const std::vector<std::string> &header() const { return header_; }
	std::size_t columns() const { return header_.size(); }
	std::size_t rows() const { return lines_.size(); }
	std::string_view cell(std::size_t row, std::size_t column) const
	{
		const std::size_t i = row * header_.size() + column;
		return { reinterpret_cast<const char *>(text_.data()) + offsets_[i],
			 offsets_[i + 1] - offsets_[i] };
	}
	// The line the row's record begins on, from 1 (the header's is the first).
	std::uint32_t line(std::size_t row) const { return lines_[row]; }
	// The bytes it holds.
	std::size_t bytes() const
	{
		return text_.capacity() + offsets_.capacity() * sizeof(std::uint32_t) +
		       lines_.capacity() * sizeof(std::uint32_t);
	}

private:
	friend CsvTable parseCsv(PartsVector<std::uint8_t> bytes, const std::string &name,
	                         unsigned jobs);
	std::vector<std::string> header_;
	PartsVector<std::uint8_t> text_;
	PartsVector<std::uint32_t> offsets_; // rows * columns + 1: cell i is [i, i + 1)
	PartsVector<std::uint32_t> lines_;
};

// The table in `bytes`, taken over (its buffer becomes the table's), parsed on up to `jobs`
// threads. Throws ToolError "NAME:LINE: reason", the fault met first in the file. Below 4 GiB
// of text.
CsvTable parseCsv(PartsVector<std::uint8_t> bytes, const std::string &name, unsigned jobs = 1);

// The table of the file at `path` ("-": standard input), read as readInputFile reads, never
// more than `maxBytes`.
CsvTable readCsvFile(const std::string &path, std::size_t maxBytes);

} // namespace velqa::tools
