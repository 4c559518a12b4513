#include "tools/velqa-otp/lot_columns.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_inputs.h"

namespace velqa::tools {

namespace {

// A real cell as the table holds it: the double that reads as the float's shortest text, NaN
// where the row has no finite value.
double realCell(std::optional<float> v)
{
	return v && std::isfinite(*v) ? shortestDouble(*v) : std::nan("");
}

// Takes the cells in the columns' order: the n-th cell is column n's.
class ColumnSink : public CellSink {
public:
	ColumnSink(std::vector<CellColumn> &columns, std::size_t row) : columns_(columns), row_(row)
	{
	}
	void text(std::string_view, std::string_view v) override
	{
		CellColumn &c = next();
		c.present[row_] = !v.empty();
		c.text[row_].assign(v);
	}
	void integer(std::string_view, std::optional<long long> v) override
	{
		CellColumn &c = next();
		c.present[row_] = v.has_value();
		c.integer[row_] = v.value_or(0);
	}
	void real(std::string_view, std::optional<float> v) override
	{
		CellColumn &c = next();
		c.real[row_] = realCell(v);
		c.present[row_] = !std::isnan(c.real[row_]);
	}

private:
	CellColumn &next() { return columns_[n_++]; }
	std::vector<CellColumn> &columns_;
	std::size_t row_, n_ = 0;
};

constexpr std::string_view kPackMagic = "VQLT";
constexpr std::uint32_t kPackVersion = 1;

// `v` little-endian at `p`; returns the byte after it.
template <typename T> char *storeLittle(char *p, T v)
{
	for (std::size_t i = 0; i < sizeof(T); ++i)
		*p++ = char(std::uint8_t(v >> (8 * i)));
	return p;
}

template <typename T> void putLittle(std::string &out, T v)
{
	char b[sizeof(T)];
	storeLittle(b, v);
	out.append(b, sizeof(T));
}

template <typename T> T getLittle(const std::uint8_t *p)
{
	T v = 0;
	for (std::size_t i = 0; i < sizeof(T); ++i)
		v |= T(p[i]) << (8 * i);
	return v;
}

} // namespace

// One column's cells as the packed table holds them, taken a row at a time: a text column as its
// distinct values in the order first seen and a code a row (0: no value), integers with a byte a
// row saying whether there is one, reals as NaN where there is none.
class ColumnPacker {
public:
	ColumnPacker(std::string_view name, char type) : name_(name), type_(type) {}

	void text(std::string_view v)
	{
		if (v.empty()) {
			codes_.push_back(0);
			return;
		}
		// Runs of one value are common (verdicts): no hashing for them.
		if (!last_ || value(last_) != v)
			last_ = codeOf(v);
		codes_.push_back(last_);
	}
	void integer(std::optional<long long> v)
	{
		present_.push_back(v.has_value());
		integers_.push_back(v.value_or(0));
	}
	void real(double v) { reals_.push_back(v); }
	// A float as realCell() makes it. A column's values recur (ratios of the dump's integer
	// codes, a product's golden values), so the last conversions are kept, by the float's bits.
	void real(std::optional<float> v)
	{
		if (!v) {
			reals_.push_back(realCell(v));
			return;
		}
		const auto bits = std::bit_cast<std::uint32_t>(*v);
		Converted &c = converted_[(bits * 0x9e3779b1u) >> (32 - kConvertedBits)];
		if (!c.known || c.bits != bits)
			c = { bits, true, realCell(v) };
		reals_.push_back(c.value);
	}

	// The bytes of the column in the packed table.
	std::size_t packedSize() const
	{
		const std::size_t head = 4 + name_.size() + 1;
		switch (type_) {
		case 't':
			return head + 4 + 4 * spans_.size() + pool_.size() + 1 +
			       codes_.size() * width();
		case 'i':
			return head + present_.size() + 8 * integers_.size();
		default:
			return head + 8 * reals_.size();
		}
	}

	// Appends the column as the packed table has it.
	void packInto(std::string &out) const
	{
		const std::size_t start = out.size();
		out.resize(start + packedSize());
		const std::size_t values = spans_.size();
		const unsigned width = this->width();
		char *p = out.data() + start;
		p = storeLittle(p, std::uint32_t(name_.size()));
		p = std::copy(name_.begin(), name_.end(), p);
		*p++ = type_;
		switch (type_) {
		case 't':
			p = storeLittle(p, std::uint32_t(values));
			for (std::uint32_t code = 1; code <= values; ++code) {
				const std::string_view v = value(code);
				p = storeLittle(p, std::uint32_t(v.size()));
				p = std::copy(v.begin(), v.end(), p);
			}
			*p++ = char(width);
			for (std::uint32_t code : codes_)
				for (unsigned b = 0; b < width; ++b)
					*p++ = char(std::uint8_t(code >> (8 * b)));
			break;
		case 'i':
			p = std::copy(present_.begin(), present_.end(), p);
			for (std::int64_t v : integers_)
				p = storeLittle(p, std::uint64_t(v));
			break;
		default:
			for (double v : reals_)
				p = storeLittle(p, std::bit_cast<std::uint64_t>(v));
			break;
		}
	}

private:
	// The bytes of a text cell's code.
	unsigned width() const { return spans_.size() < 0xff ? 1 : spans_.size() < 0xffff ? 2 : 4; }

	std::string_view value(std::uint32_t code) const
	{
		const auto [at, size] = spans_[code - 1];
		return { pool_.data() + at, size };
	}

	// The value's code, the next one if it is new: open addressing in a table at most half full.
	std::uint32_t codeOf(std::string_view v)
	{
		if (2 * (spans_.size() + 1) > slots_.size())
			grow();
		const std::size_t hash = std::hash<std::string_view>{}(v);
		const std::size_t mask = slots_.size() - 1;
		for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
			Slot &slot = slots_[i];
			if (!slot.code) {
				spans_.emplace_back(pool_.size(), v.size());
				pool_ += v;
				slot = { hash, std::uint32_t(spans_.size()) };
				return slot.code;
			}
			if (slot.hash == hash && value(slot.code) == v)
				return slot.code;
		}
	}

	void grow()
	{
		const std::vector<Slot> old = std::exchange(
		        slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size())));
		const std::size_t mask = slots_.size() - 1;
		for (const Slot &slot : old) {
			if (!slot.code)
				continue;
			std::size_t i = slot.hash & mask;
			while (slots_[i].code)
				i = (i + 1) & mask;
			slots_[i] = slot;
		}
	}

	struct Slot {
		std::size_t hash;
		std::uint32_t code; // 0: an empty slot
	};

	std::string name_;
	char type_;
	std::vector<std::uint32_t> codes_;
	// The distinct values' text one after another, where value k begins and its length.
	std::string pool_;
	std::vector<std::pair<std::size_t, std::size_t>> spans_;
	std::vector<Slot> slots_;
	std::uint32_t last_ = 0;
	std::vector<std::uint8_t> present_;
	std::vector<std::int64_t> integers_;
	std::vector<double> reals_;
	struct Converted {
		std::uint32_t bits;
		bool known;
		double value;
	};
	static constexpr unsigned kConvertedBits = 6;
	std::array<Converted, 1u << kConvertedBits> converted_{};
};

namespace {

void packColumn(const CellColumn &c, std::size_t rows, std::string &out)
{
	ColumnPacker p(c.name, c.type[0]);
	for (std::size_t i = 0; i < rows; ++i) {
		switch (c.type[0]) {
		case 't':
			p.text(c.present[i] ? std::string_view(c.text[i]) : std::string_view());
			break;
		case 'i':
			p.integer(c.present[i] ? std::optional<long long>(c.integer[i])
			                       : std::nullopt);
			break;
		default:
			p.real(c.real[i]);
			break;
		}
	}
	p.packInto(out);
}

// Every read checked against what remains.
class PackReader {
public:
	explicit PackReader(std::string_view bytes)
	    : at_(reinterpret_cast<const std::uint8_t *>(bytes.data())), end_(at_ + bytes.size())
	{
	}
	[[noreturn]] static void fail(const std::string &what)
	{
		throw ToolError("lot rows: not a usable packed table: " + what);
	}
	const std::uint8_t *take(std::uint64_t n)
	{
		if (n > std::uint64_t(end_ - at_))
			fail("cut short");
		const std::uint8_t *p = at_;
		at_ += n;
		return p;
	}
	template <typename T> T little() { return getLittle<T>(take(sizeof(T))); }
	std::string_view text()
	{
		const std::uint32_t n = little<std::uint32_t>();
		return { reinterpret_cast<const char *>(take(n)), n };
	}
	bool done() const { return at_ == end_; }

private:
	const std::uint8_t *at_, *end_;
};

} // namespace

std::uint32_t PackedColumn::code(std::size_t row) const
{
	const std::uint8_t *p = cells + row * width;
	switch (width) {
	case 1:
		return p[0];
	case 2:
		return getLittle<std::uint16_t>(p);
	default:
		return getLittle<std::uint32_t>(p);
	}
}

std::int64_t PackedColumn::integer(std::size_t row) const
{
	return std::int64_t(getLittle<std::uint64_t>(cells + row * 8));
}

double PackedColumn::real(std::size_t row) const
{
	return std::bit_cast<double>(getLittle<std::uint64_t>(cells + row * 8));
}

namespace {

// The table's bytes up to its first column.
std::string tableHead(std::uint64_t rows, std::size_t columns)
{
	std::string out(kPackMagic);
	putLittle(out, kPackVersion);
	putLittle(out, rows);
	putLittle(out, std::uint32_t(columns));
	return out;
}

// Takes a row's cells in the columns' order into their packers.
class PackerSink : public CellSink {
public:
	explicit PackerSink(std::vector<ColumnPacker> &columns) : columns_(columns) {}
	void text(std::string_view, std::string_view v) override { next().text(v); }
	void integer(std::string_view, std::optional<long long> v) override { next().integer(v); }
	void real(std::string_view, std::optional<float> v) override { next().real(v); }

private:
	ColumnPacker &next() { return columns_[n_++]; }
	std::vector<ColumnPacker> &columns_;
	std::size_t n_ = 0;
};

} // namespace

std::string packColumns(const LotColumns &table, unsigned jobs)
{
	std::vector<std::string> packed(table.columns.size());
	std::atomic<std::size_t> next{ 0 };
	auto work = [&] {
		for (std::size_t k; (k = next++) < packed.size();)
			packColumn(table.columns[k], table.rows(), packed[k]);
	};
	{
		std::vector<std::jthread> threads;
		for (unsigned j = 1; j < std::min<std::size_t>(jobs, packed.size()); ++j)
			threads.emplace_back(work);
		work();
	}
	std::string out = tableHead(table.rows(), packed.size());
	for (const std::string &column : packed)
		out += column;
	return out;
}

RowPacker::RowPacker()
{
	for (const Column &c : rowColumns())
		columns_.emplace_back(c.name, c.type[0]);
}

RowPacker::~RowPacker() = default;

void RowPacker::add(const ModuleRow &row)
{
	PackerSink sink(columns_);
	visitCells(row, sink);
	++rows_;
}

void RowPacker::add(const ModuleRow &row, std::string &csv)
{
	PackerSink sink(columns_);
	appendCsvRow(row, csv, sink);
	++rows_;
}

std::string RowPacker::bytes() const
{
	std::string out = tableHead(rows_, columns_.size());
	std::size_t size = out.size();
	for (const ColumnPacker &c : columns_)
		size += c.packedSize();
	out.reserve(size);
	for (const ColumnPacker &c : columns_)
		c.packInto(out);
	return out;
}

PackedTable unpackColumns(std::string_view bytes)
{
	PackReader in(bytes);
	if (std::string_view(reinterpret_cast<const char *>(in.take(4)), 4) != kPackMagic)
		PackReader::fail("no table's mark at its start");
	if (in.little<std::uint32_t>() != kPackVersion)
		PackReader::fail("packed by another version");
	PackedTable table;
	table.rows = in.little<std::uint64_t>();
	if (table.rows > bytes.size())
		PackReader::fail("more rows than bytes");
	const std::vector<Column> expected = rowColumns();
	if (in.little<std::uint32_t>() != expected.size())
		PackReader::fail("other columns than this build's");
	for (const Column &e : expected) {
		PackedColumn &c = table.columns.emplace_back();
		c.name = in.text();
		c.type = char(in.little<std::uint8_t>());
		if (c.name != e.name || c.type != e.type[0])
			PackReader::fail("other columns than this build's");
		const std::size_t rows = table.rows;
		switch (c.type) {
		case 't': {
			const std::uint32_t n = in.little<std::uint32_t>();
			if (n > rows)
				PackReader::fail("more values than rows");
			for (std::uint32_t v = 0; v < n; ++v)
				c.values.push_back(in.text());
			c.width = in.little<std::uint8_t>();
			if (c.width != 1 && c.width != 2 && c.width != 4)
				PackReader::fail("a code of no usable width");
			c.cells = in.take(std::uint64_t(rows) * c.width);
			for (std::size_t i = 0; i < rows; ++i)
				if (c.code(i) > n)
					PackReader::fail("a code of no value");
			break;
		}
		case 'i':
			c.present = in.take(rows);
			c.cells = in.take(std::uint64_t(rows) * 8);
			break;
		default:
			c.cells = in.take(std::uint64_t(rows) * 8);
			break;
		}
	}
	if (!in.done())
		PackReader::fail("bytes after its last column");
	return table;
}

LotColumns::LotColumns(std::size_t rows) : rows_(rows)
{
	for (const Column &c : rowColumns()) {
		CellColumn &col = columns.emplace_back();
		col.name = c.name;
		col.type = c.type;
		col.present.resize(rows);
		if (c.type == std::string_view("text"))
			col.text.resize(rows);
		else if (c.type == std::string_view("integer"))
			col.integer.resize(rows);
		else
			col.real.resize(rows);
	}
}

void LotColumns::set(std::size_t i, const ModuleRow &row)
{
	ColumnSink sink(columns, i);
	visitCells(row, sink);
}

LotColumns lotColumns(const std::vector<std::string> &operands, const LotSettings &settings,
                      unsigned jobs)
{
	std::vector<LotInput> inputs;
	{
		LotInputs walk(operands, "", false);
		LotInput in;
		while (walk.next(in))
			inputs.push_back(std::move(in));
	}
	LotColumns table(inputs.size());
	if (jobs == 0)
		jobs = std::max(1u, std::thread::hardware_concurrency());
	jobs = unsigned(std::min<std::size_t>(jobs, std::max<std::size_t>(1, inputs.size())));

	// Rows are handed out a few at a time, so that threads meet at the counter seldom.
	constexpr std::size_t kChunk = 16;
	std::atomic<std::size_t> next{ 0 };
	std::mutex m;
	std::exception_ptr failure;
	auto work = [&] {
		try {
			std::vector<std::uint8_t> buffer;
			ModuleRow row;
			for (std::size_t first; (first = next.fetch_add(kChunk)) < inputs.size();) {
				const std::size_t end = std::min(first + kChunk, inputs.size());
				for (std::size_t i = first; i < end; ++i) {
					row.index = i + 1;
					row.path = inputs[i].path;
					if (!inputs[i].error.empty()) {
						row.sha256.clear();
						markUnreadable(row, inputs[i].error);
					} else {
						evaluateFile(buffer, settings, row);
					}
					table.set(i, row);
				}
			}
		} catch (...) {
			std::lock_guard lock(m);
			if (!failure)
				failure = std::current_exception();
			next = inputs.size();
		}
	};
	std::vector<std::thread> threads;
	for (unsigned j = 1; j < jobs; ++j)
		threads.emplace_back(work);
	work();
	for (std::thread &t : threads)
		t.join();
	if (failure)
		std::rethrow_exception(failure);
	return table;
}

} // namespace velqa::tools
