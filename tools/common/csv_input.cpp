#include "tools/common/csv_input.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tools/common/file_io.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

class CsvParser {
public:
	CsvParser(std::vector<std::uint8_t> &bytes, const std::string &name)
	    : b_(bytes), n_(bytes.size()), name_(name)
	{
	}

	[[noreturn]] void fail(std::uint32_t line, const std::string &reason) const
	{
		throw ToolError(name_ + ":" + std::to_string(line) + ": " + reason);
	}

	// The line of byte `at`, counted from the start: only for a message.
	std::uint32_t lineAt(std::size_t at) const
	{
		return std::uint32_t(1 +
		                     std::count(b_.begin(), b_.begin() + std::ptrdiff_t(at), '\n'));
	}

	void checkText() const
	{
		const std::string_view all(reinterpret_cast<const char *>(b_.data()), n_);
		if (const std::size_t nul = all.find('\0'); nul != std::string_view::npos)
			fail(lineAt(nul), "a NUL byte; the file must be text");
		std::string_view rest = all;
		while (!rest.empty()) {
			if (static_cast<unsigned char>(rest.front()) < 0x80) {
				rest.remove_prefix(1);
				continue;
			}
			const std::size_t k = utf8SequenceLength(rest);
			if (k == 0)
				fail(lineAt(all.size() - rest.size()),
				     "bytes that are not UTF-8; save the file as UTF-8");
			rest.remove_prefix(k);
		}
	}

	void skipByteOrderMark()
	{
		if (n_ >= 3 && b_[0] == 0xEF && b_[1] == 0xBB && b_[2] == 0xBF)
			pos_ = 3;
	}

	// Skips empty lines; false at the end of the file.
	bool startRecord()
	{
		for (;;) {
			if (pos_ == n_)
				return false;
			if (b_[pos_] == '\n') {
				++pos_;
				++line_;
			} else if (b_[pos_] == '\r' && pos_ + 1 < n_ && b_[pos_ + 1] == '\n') {
				pos_ += 2;
				++line_;
			} else {
				return true;
			}
		}
	}

	// One record's fields, their text written at the write position; the offset of each
	// field's start pushed onto `offsets`. Returns the number of fields.
	std::size_t record(std::vector<std::uint32_t> &offsets)
	{
		std::size_t fields = 0;
		for (;;) {
			offsets.push_back(std::uint32_t(w_));
			field();
			++fields;
			if (pos_ < n_ && b_[pos_] == ',') {
				++pos_;
				continue;
			}
			if (pos_ < n_) {
				if (b_[pos_] == '\r') {
					if (pos_ + 1 == n_ || b_[pos_ + 1] != '\n')
						fail(line_,
						     "a carriage return not followed by a line "
						     "feed outside quotes");
					++pos_;
				}
				++pos_; // the line feed
				++line_;
			}
			return fields;
		}
	}

	std::size_t written() const { return w_; }
	std::uint32_t line() const { return line_; }

private:
	void field()
	{
		if (pos_ < n_ && b_[pos_] == '"') {
			const std::uint32_t opened = line_;
			++pos_;
			for (;;) {
				if (pos_ == n_)
					fail(opened, "a quoted field that is never closed");
				const std::uint8_t c = b_[pos_];
				if (c == '"') {
					if (pos_ + 1 < n_ && b_[pos_ + 1] == '"') {
						b_[w_++] = '"';
						pos_ += 2;
						continue;
					}
					++pos_;
					break;
				}
				line_ += c == '\n';
				b_[w_++] = c;
				++pos_;
			}
			if (pos_ < n_ && b_[pos_] != ',' && b_[pos_] != '\r' && b_[pos_] != '\n')
				fail(line_, "text after a quoted field's closing quote; a quote "
				            "inside a field is written twice");
			return;
		}
		// An unquoted field is found whole, then moved down once.
		const std::uint8_t *const text = b_.data();
		std::size_t end = pos_;
		while (end < n_ && text[end] != ',' && text[end] != '\r' && text[end] != '\n' &&
		       text[end] != '"')
			++end;
		if (end < n_ && text[end] == '"')
			fail(line_, "a quote inside a field that does not begin with one; "
			            "quote the whole field and double the quote");
		if (w_ != pos_)
			std::memmove(b_.data() + w_, text + pos_, end - pos_);
		w_ += end - pos_;
		pos_ = end;
	}

	std::vector<std::uint8_t> &b_;
	const std::size_t n_;
	const std::string &name_;
	std::size_t pos_ = 0, w_ = 0; // read and write positions: w_ <= pos_ always
	std::uint32_t line_ = 1;
};

} // namespace

CsvTable parseCsv(std::vector<std::uint8_t> bytes, const std::string &name)
{
	if (bytes.size() >= std::numeric_limits<std::uint32_t>::max())
		throw ToolError(name + ": 4 GiB or more; a table is smaller");
	CsvParser p(bytes, name);
	p.checkText();
	p.skipByteOrderMark();
	CsvTable t;
	if (!p.startRecord())
		throw ToolError(name + ": empty; the first line names the columns");
	std::vector<std::uint32_t> headerOffsets;
	const std::uint32_t headerLine = p.line();
	const std::size_t columns = p.record(headerOffsets);
	headerOffsets.push_back(std::uint32_t(p.written()));
	for (std::size_t c = 0; c < columns; ++c) {
		std::string h(reinterpret_cast<const char *>(bytes.data()) + headerOffsets[c],
		              headerOffsets[c + 1] - headerOffsets[c]);
		if (h.empty())
			p.fail(headerLine, "column " + std::to_string(c + 1) + " has no name");
		if (std::find(t.header_.begin(), t.header_.end(), h) != t.header_.end())
			p.fail(headerLine, "two columns named " + h);
		t.header_.push_back(std::move(h));
	}
	// The rows' text goes where the header's was.
	const std::size_t headerBytes = p.written();
	while (p.startRecord()) {
		const std::uint32_t line = p.line();
		const std::size_t first = t.offsets_.size();
		const std::size_t fields = p.record(t.offsets_);
		if (fields != columns)
			p.fail(line, std::to_string(fields) + (fields == 1 ? " field" : " fields") +
			                     ", and the header has " + std::to_string(columns));
		for (std::size_t i = first; i < t.offsets_.size(); ++i)
			t.offsets_[i] -= std::uint32_t(headerBytes);
		t.lines_.push_back(line);
	}
	t.offsets_.push_back(std::uint32_t(p.written() - headerBytes));
	bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(headerBytes));
	bytes.resize(p.written() - headerBytes);
	t.text_ = std::move(bytes);
	return t;
}

CsvTable readCsvFile(const std::string &path, std::size_t maxBytes)
{
	return parseCsv(readInputFile(path, maxBytes), path == "-" ? "standard input" : path);
}

} // namespace velqa::tools
