#include "tools/velqa-otp/lot_columns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_inputs.h"

namespace velqa::tools {

namespace {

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
		const bool has = v && std::isfinite(*v);
		c.present[row_] = has;
		c.real[row_] = has ? shortestDouble(*v) : std::nan("");
	}

private:
	CellColumn &next() { return columns_[n_++]; }
	std::vector<CellColumn> &columns_;
	std::size_t row_, n_ = 0;
};

constexpr std::string_view kPackMagic = "VQLT";
constexpr std::uint32_t kPackVersion = 1;

template <typename T> void putLittle(std::string &out, T v)
{
	char b[sizeof(T)];
	for (std::size_t i = 0; i < sizeof(T); ++i)
		b[i] = char(std::uint8_t(v >> (8 * i)));
	out.append(b, sizeof(T));
}

template <typename T> T getLittle(const std::uint8_t *p)
{
	T v = 0;
	for (std::size_t i = 0; i < sizeof(T); ++i)
		v |= T(p[i]) << (8 * i);
	return v;
}

void packText(const CellColumn &c, std::size_t rows, std::string &out)
{
	std::vector<std::uint32_t> codes(rows);
	std::vector<std::string_view> values;
	std::unordered_map<std::string_view, std::uint32_t> seen;
	for (std::size_t i = 0; i < rows; ++i) {
		if (!c.present[i])
			continue;
		// Runs of one value are common (verdicts): no hashing for them.
		if (i && codes[i - 1] && c.text[i] == c.text[i - 1]) {
			codes[i] = codes[i - 1];
			continue;
		}
		const auto [at, added] =
		        seen.try_emplace(c.text[i], std::uint32_t(values.size() + 1));
		if (added)
			values.push_back(c.text[i]);
		codes[i] = at->second;
	}
	putLittle(out, std::uint32_t(values.size()));
	for (std::string_view v : values) {
		putLittle(out, std::uint32_t(v.size()));
		out += v;
	}
	const unsigned width = values.size() < 0xff ? 1 : values.size() < 0xffff ? 2 : 4;
	out += char(width);
	for (std::uint32_t code : codes)
		for (unsigned b = 0; b < width; ++b)
			out += char(std::uint8_t(code >> (8 * b)));
}

void packColumn(const CellColumn &c, std::size_t rows, std::string &out)
{
	putLittle(out, std::uint32_t(c.name.size()));
	out += c.name;
	out += c.type[0];
	switch (c.type[0]) {
	case 't':
		packText(c, rows, out);
		break;
	case 'i':
		out.append(reinterpret_cast<const char *>(c.present.data()), rows);
		for (std::int64_t v : c.integer)
			putLittle(out, std::uint64_t(v));
		break;
	default:
		for (double v : c.real)
			putLittle(out, std::bit_cast<std::uint64_t>(v));
		break;
	}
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
	std::string out(kPackMagic);
	putLittle(out, kPackVersion);
	putLittle(out, std::uint64_t(table.rows()));
	putLittle(out, std::uint32_t(packed.size()));
	for (const std::string &column : packed)
		out += column;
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
