#include "tools/velqa-otp/lot_columns.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/common/json_text.h"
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

} // namespace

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
