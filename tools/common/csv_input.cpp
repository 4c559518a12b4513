#include "tools/common/csv_input.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tools/common/file_io.h"
#include "tools/common/json_text.h"
#include "tools/common/parallel.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// The least a thread is given of a table to scan and parse.
constexpr std::size_t kStretchBytes = 256 << 10;

// Where the text of [begin, end) goes wrong, if it does: its first NUL byte, and the first
// byte that begins no UTF-8 sequence. `end` is at a line's start, or the text's end, so that no
// sequence runs past it.
struct TextFaults {
	static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
	std::size_t nul = kNone, notUtf8 = kNone;
};

TextFaults textFaults(const PartsVector<std::uint8_t> &b, std::size_t begin, std::size_t end)
{
	TextFaults f;
	const std::string_view all(reinterpret_cast<const char *>(b.data()) + begin, end - begin);
	if (const std::size_t nul = all.find('\0'); nul != std::string_view::npos)
		f.nul = begin + nul;
	for (std::string_view rest = all; !rest.empty();) {
		if (static_cast<unsigned char>(rest.front()) < 0x80) {
			rest.remove_prefix(1);
			continue;
		}
		const std::size_t k = utf8SequenceLength(rest);
		if (k == 0) {
			f.notUtf8 = end - rest.size();
			break;
		}
		rest.remove_prefix(k);
	}
	return f;
}

// Parses the records of [begin, end), a stretch of the file that begins where a record may
// (or an empty line), on line `line`. Their text is written from `begin` on, unquoted.
class CsvParser {
public:
	CsvParser(PartsVector<std::uint8_t> &bytes, const std::string &name, std::size_t begin,
	          std::size_t end, std::uint32_t line)
	    : b_(bytes), n_(end), name_(name), pos_(begin), w_(begin), line_(line)
	{
	}

	[[noreturn]] void fail(std::uint32_t line, const std::string &reason) const
	{
		throw ToolError(name_ + ":" + std::to_string(line) + ": " + reason);
	}

	void skipByteOrderMark()
	{
		if (n_ - pos_ >= 3 && b_[pos_] == 0xEF && b_[pos_ + 1] == 0xBB &&
		    b_[pos_ + 2] == 0xBF)
			w_ = pos_ += 3;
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

	std::size_t read() const { return pos_; }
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

	PartsVector<std::uint8_t> &b_;
	const std::size_t n_;
	const std::string &name_;
	std::size_t pos_, w_; // read and write positions: w_ <= pos_ always
	std::uint32_t line_;
};

} // namespace

CsvTable parseCsv(PartsVector<std::uint8_t> bytes, const std::string &name, unsigned jobs)
{
	const std::size_t n = bytes.size();
	if (n >= std::numeric_limits<std::uint32_t>::max())
		throw ToolError(name + ": 4 GiB or more; a table is smaller");
	const auto fail = [&](std::size_t at, const std::string &reason) {
		const auto line =
		        1 + std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(at), '\n');
		throw ToolError(name + ":" + std::to_string(line) + ": " + reason);
	};

	// The file in stretches that each begin at a line's start, scanned side by side.
	const std::size_t count =
	        std::clamp<std::size_t>(n / kStretchBytes, 1, 4 * std::size_t(std::max(jobs, 1u)));
	std::vector<std::size_t> starts{ 0 };
	for (std::size_t k = 1; k < count; ++k) {
		const auto *lf = static_cast<const std::uint8_t *>(
		        std::memchr(bytes.data() + k * (n / count), '\n', n - k * (n / count)));
		const std::size_t start = lf ? std::size_t(lf - bytes.data()) + 1 : n;
		if (start > starts.back() && start < n)
			starts.push_back(start);
	}
	starts.push_back(n);
	const std::size_t stretches = starts.size() - 1;
	struct Scan {
		TextFaults faults;
		std::size_t quotes, lineFeeds;
	};
	std::vector<Scan> scans(stretches);
	forEachPart(stretches, jobs, [&](std::size_t k) {
		const auto first = bytes.begin() + std::ptrdiff_t(starts[k]);
		const auto last = bytes.begin() + std::ptrdiff_t(starts[k + 1]);
		scans[k] = { textFaults(bytes, starts[k], starts[k + 1]),
			     std::size_t(std::count(first, last, '"')),
			     std::size_t(std::count(first, last, '\n')) };
	});
	for (const Scan &s : scans)
		if (s.faults.nul != TextFaults::kNone)
			fail(s.faults.nul, "a NUL byte; the file must be text");
	for (const Scan &s : scans)
		if (s.faults.notUtf8 != TextFaults::kNone)
			fail(s.faults.notUtf8, "bytes that are not UTF-8; save the file as UTF-8");

	CsvParser p(bytes, name, 0, n, 1);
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

	// The records, parsed a stretch at a time. A stretch after the header begins at a record
	// (or an empty line) when the quotes before it are even in number: in text that parses,
	// an odd count is inside a quoted field. In text that does not, the stretches up to the
	// first fault begin where the records do, so the first stretch to fail fails as a single
	// parse of the whole file would.
	struct Records {
		std::size_t begin, end, written = 0;
		std::uint32_t line;
		std::vector<std::uint32_t> offsets, lines;
	};
	std::vector<Records> records{ { p.read(), n, 0, p.line(), {}, {} } };
	std::size_t quotes = 0, lineFeeds = 0;
	for (std::size_t k = 0; k + 1 < stretches; ++k) {
		quotes += scans[k].quotes;
		lineFeeds += scans[k].lineFeeds;
		if (starts[k + 1] > records.back().begin && quotes % 2 == 0) {
			records.back().end = starts[k + 1];
			records.push_back(
			        { starts[k + 1], n, 0, std::uint32_t(1 + lineFeeds), {}, {} });
		}
	}
	forEachPart(records.size(), jobs, [&](std::size_t k) {
		Records &r = records[k];
		CsvParser rp(bytes, name, r.begin, r.end, r.line);
		while (rp.startRecord()) {
			const std::uint32_t line = rp.line();
			const std::size_t fields = rp.record(r.offsets);
			if (fields != columns)
				rp.fail(line, std::to_string(fields) +
				                      (fields == 1 ? " field" : " fields") +
				                      ", and the header has " +
				                      std::to_string(columns));
			r.lines.push_back(line);
		}
		r.written = rp.written();
	});

	// The stretches' text moved down into one, the header's place and the separators gone:
	// each stretch's text after the last's, in order, while the other threads put their
	// cells' offsets and lines where they go.
	struct Place {
		std::size_t cell, row, text;
	};
	std::vector<Place> places(records.size() + 1, { 0, 0, 0 });
	for (std::size_t k = 0; k < records.size(); ++k) {
		const Records &r = records[k];
		places[k + 1] = { places[k].cell + r.offsets.size(), places[k].row + r.lines.size(),
			          places[k].text + (r.written - r.begin) };
	}
	t.offsets_.resize(places.back().cell + 1);
	t.lines_.resize(places.back().row);
	forEachPart(records.size() + 1, jobs, [&](std::size_t part) {
		if (part == 0) {
			for (std::size_t k = 0; k < records.size(); ++k)
				std::memmove(bytes.data() + places[k].text,
				             bytes.data() + records[k].begin,
				             records[k].written - records[k].begin);
			return;
		}
		const Records &r = records[part - 1];
		const Place &at = places[part - 1];
		std::transform(r.offsets.begin(), r.offsets.end(),
		               t.offsets_.begin() + std::ptrdiff_t(at.cell), [&](std::uint32_t o) {
			               return std::uint32_t(o - r.begin + at.text);
		               });
		std::copy(r.lines.begin(), r.lines.end(),
		          t.lines_.begin() + std::ptrdiff_t(at.row));
	});
	records.clear();
	t.offsets_.back() = std::uint32_t(places.back().text);
	bytes.resize(places.back().text);
	t.text_ = std::move(bytes);
	return t;
}

CsvTable readCsvFile(const std::string &path, std::size_t maxBytes)
{
	return parseCsv(readInputFileInParts(path, maxBytes, 1),
	                path == "-" ? "standard input" : path);
}

} // namespace velqa::tools
