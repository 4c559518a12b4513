// The extension velqa._velqa: the tools' reading of a dump, the lot's rows and its statistics,
// as Python objects. Every result comes from the same C++ the command line runs (the model, the
// writers, lot_row, lot_stats); this file only converts between its types and Python's, and
// lets go of the interpreter's lock while C++ works.

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "otp/decode.h"
#include "tools/common/dump_image.h"
#include "tools/common/file_io.h"
#include "tools/common/input_kind.h"
#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/tool_error.h"
#include "tools/model/module_result.h"
#include "tools/velqa-otp/lot_columns.h"
#include "tools/velqa-otp/lot_limits.h"
#include "tools/velqa-otp/lot_partial.h"
#include "tools/velqa-otp/lot_report.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"
#include "tools/writers/dump_writers.h"

namespace py = pybind11;

namespace velqa::tools {
namespace {

// JSON crosses the boundary as text, through Python's own json module: members keep the order
// the writers give them, and numbers read back as the writers wrote them.
py::object pythonOf(const nlohmann::ordered_json &j)
{
	// Kept for the interpreter's lifetime, never destroyed after it.
	static const py::handle loads =
	        py::object(py::module_::import("json").attr("loads")).release();
	return loads(j.dump());
}

nlohmann::json jsonOf(py::handle object)
{
	static const py::handle dumps =
	        py::object(py::module_::import("json").attr("dumps")).release();
	return nlohmann::json::parse(
	        std::string(py::str(dumps(object, py::arg("allow_nan") = false))));
}

// A path as the file system spells it: bytes as they are, text (or an os.PathLike's) encoded as
// os.fsencode() encodes it, so that a name that is not UTF-8, which Python holds with surrogate
// escapes, names its file. One with a NUL byte, which would name another file, is refused as
// open() refuses it.
std::string fsBytes(const py::handle &path)
{
	auto fs = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
	if (fs && PyUnicode_Check(fs.ptr()))
		fs = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fs.ptr()));
	if (!fs)
		throw py::error_already_set();
	std::string bytes = py::cast<std::string>(fs);
	if (bytes.find('\0') != std::string::npos)
		throw py::value_error("embedded null byte");
	return bytes;
}

std::vector<std::uint8_t> bytesOf(const py::buffer &data)
{
	const py::buffer_info info = data.request();
	const auto *p = static_cast<const std::uint8_t *>(info.ptr);
	return { p, p + info.size * info.itemsize };
}

// The limits as a path to a limits file (read by the lot's reader) or as a dict with its keys;
// the grid as "COLSxROWS".
LotSettings settingsOf(const py::object &limits, const py::object &grid)
{
	LotSettings s;
	if (!grid.is_none()) {
		try {
			s.grid = parseGrid(py::cast<std::string>(grid));
		} catch (const ToolError &e) {
			// In the command line's words, which name the option as its parser does.
			const std::string what = e.what();
			constexpr std::string_view option = "--grid ";
			throw ToolError(what.starts_with(option)
			                        ? "--grid: " + what.substr(option.size())
			                        : what);
		}
	}
	if (limits.is_none())
		return s;
	if (py::isinstance<py::dict>(limits)) {
		s.limits = limitsFromJson(jsonOf(limits), "limits");
		return s;
	}
	s.limits = readLimits(fsBytes(limits));
	return s;
}

// A row's cells as a dict, typed as the NDJSON types them: text, int or float, None where the
// row has no value; a real is the float that reads as the cell's text.
class DictSink : public CellSink {
public:
	void text(std::string_view k, std::string_view v) override
	{
		set(k, v.empty() ? py::object(py::none()) : py::str(v.data(), v.size()));
	}
	void integer(std::string_view k, std::optional<long long> v) override
	{
		set(k, v ? py::object(py::int_(*v)) : py::object(py::none()));
	}
	void real(std::string_view k, std::optional<float> v) override
	{
		set(k, v && std::isfinite(*v) ? py::object(py::float_(shortestDouble(*v)))
		                              : py::object(py::none()));
	}
	py::dict cells;

protected:
	virtual void set(std::string_view k, py::object v)
	{
		cells[py::str(k.data(), k.size())] = v;
	}
};

py::dict rowDict(const ModuleRow &row)
{
	DictSink sink;
	visitCells(row, sink);
	return sink.cells;
}

// The decoded values of a read dump as the row names them: the row without what says where the
// dump stands in a lot and what the block and check lists already hold.
class FieldSink : public DictSink {
protected:
	void set(std::string_view k, py::object v) override
	{
		static constexpr std::string_view kNotFields[] = { "path",  "sha256",
			                                           "index", "status",
			                                           "error", "failed_checks" };
		for (std::string_view n : kNotFields)
			if (k == n)
				return;
		if (k.starts_with("block_") || k.starts_with("check_"))
			return;
		DictSink::set(k, std::move(v));
	}
};

// read(): the elements of inspect --json and check --json for one dump, and its fields.
py::dict readResult(const py::buffer &data, const py::object &path, const py::object &limits,
                    const py::object &grid)
{
	const LotSettings settings = settingsOf(limits, grid);
	ModuleRow row;
	row.path = path.is_none() ? std::string("bytes") : fsBytes(path);
	const bool named = !path.is_none();
	nlohmann::ordered_json doc;
	{
		const std::vector<std::uint8_t> bytes = bytesOf(data);
		py::gil_scoped_release unlocked;
		checkDumpBytes(row.path, bytes);
		evaluateDump(bytes, settings, row);
		const DumpSource source{ row.path, row.sha256, {} };
		doc = inspectDumpJson(source, row.result.module);
		const nlohmann::ordered_json check = checkDumpJson(source, row.result);
		for (const auto &[key, value] : check.items())
			doc[key] = value;
		if (!named)
			doc.erase("dump");
	}
	py::dict result = pythonOf(doc);
	FieldSink fields;
	visitCells(row, fields);
	result["fields"] = fields.cells;
	return result;
}

// One item of csv_rows(): (index, path, bytes, None to read the file, or the error's words).
struct RowItem {
	std::uint64_t index;
	std::string path;
	enum { Bytes, File, Error } kind;
	std::vector<std::uint8_t> bytes;
	std::string error;
};

void evaluateItem(RowItem &item, const LotSettings &settings, std::vector<std::uint8_t> &buffer,
                  ModuleRow &row)
{
	row.index = item.index;
	row.path = item.path;
	switch (item.kind) {
	case RowItem::Bytes:
		evaluateBytes(item.bytes, settings, row);
		break;
	case RowItem::File:
		evaluateFile(buffer, settings, row);
		break;
	case RowItem::Error:
		row.sha256.clear();
		markUnreadable(row, item.error);
		break;
	}
}

std::vector<RowItem> itemsOf(const py::iterable &items)
{
	std::vector<RowItem> todo;
	for (py::handle h : items) {
		const py::tuple t = py::cast<py::tuple>(h);
		if (t.size() != 3)
			throw py::value_error("each item is (index, path, data)");
		RowItem item{ py::cast<std::uint64_t>(t[0]), fsBytes(t[1]), RowItem::File, {}, {} };
		if (py::isinstance<py::str>(t[2])) {
			item.kind = RowItem::Error;
			item.error = py::cast<std::string>(t[2]);
		} else if (!t[2].is_none()) {
			item.kind = RowItem::Bytes;
			item.bytes = bytesOf(py::cast<py::buffer>(t[2]));
		}
		todo.push_back(std::move(item));
	}
	return todo;
}

// The lot's CSV lines of `items`; each row counted into `stats` and packed into `table` too,
// where they are given. `guard` is held while `stats` is counted into.
std::string judgeItems(std::vector<RowItem> &items, const LotSettings &settings, LotStats *stats,
                       std::mutex *guard, RowPacker *table = nullptr)
{
	std::string out;
	py::gil_scoped_release unlocked;
	std::unique_lock<std::mutex> lock;
	if (guard)
		lock = std::unique_lock(*guard);
	std::vector<std::uint8_t> buffer;
	ModuleRow row;
	for (std::size_t i = 0; i < items.size(); ++i) {
		evaluateItem(items[i], settings, buffer, row);
		if (table)
			table->add(row, out);
		else
			appendCsvRow(row, out);
		if (stats)
			stats->add(row);
	}
	return out;
}

std::string csvRows(const py::iterable &items, const py::object &limits, const py::object &grid)
{
	const LotSettings settings = settingsOf(limits, grid);
	std::vector<RowItem> todo = itemsOf(items);
	return judgeItems(todo, settings, nullptr, nullptr);
}

// velqa.Partial: the lot's aggregate and its partial file. The interpreter's lock is let go
// while it counts or writes, so each holds a lock of its own: threads sharing one take turns,
// a call at a time; threads with one each run side by side.
class Partial {
public:
	explicit Partial(LotStats stats) : stats_(std::move(stats)) {}
	Partial(const py::object &limits, const py::object &grid) : stats_(settingsOf(limits, grid))
	{
	}

	void add(const py::object &data, const py::object &path, std::uint64_t index)
	{
		std::vector<RowItem> items =
		        itemsOf(py::make_tuple(py::make_tuple(index, path, data)));
		judgeItems(items, settings(), &stats_, mutex_.get());
	}

	void addError(const py::object &path, std::uint64_t index, const std::string &message,
	              bool notADump)
	{
		ModuleRow row;
		row.index = index;
		row.path = fsBytes(path);
		markUnreadable(row, message);
		row.notADump = notADump;
		const std::lock_guard lock(*mutex_);
		stats_.add(row);
	}

	std::string addRows(const py::iterable &items)
	{
		std::vector<RowItem> todo = itemsOf(items);
		return judgeItems(todo, settings(), &stats_, mutex_.get());
	}

	void merge(const Partial &other)
	{
		if (&other == this)
			throw ToolError(
			        "merge: a partial cannot be merged into itself; merge a copy "
			        "(Partial.from_bytes of its bytes)");
		py::gil_scoped_release unlocked;
		const std::scoped_lock lock(*mutex_, *other.mutex_);
		stats_.merge(other.stats_);
	}

	py::bytes toBytes() const
	{
		std::string bytes;
		{
			py::gil_scoped_release unlocked;
			const std::lock_guard lock(*mutex_);
			bytes = partialBytes(stats_);
		}
		return py::bytes(bytes);
	}

	static Partial fromBytes(const py::buffer &data)
	{
		const std::vector<std::uint8_t> bytes = bytesOf(data);
		py::gil_scoped_release unlocked;
		return Partial(partialFromBytes(bytes, "partial"));
	}

	void write(const py::object &path) const
	{
		const std::string p = fsBytes(path);
		py::gil_scoped_release unlocked;
		const std::lock_guard lock(*mutex_);
		writePartial(p, stats_);
	}

	static Partial read(const py::object &path)
	{
		const std::string p = fsBytes(path);
		py::gil_scoped_release unlocked;
		return Partial(readPartial(p));
	}

	py::object statistics() const
	{
		static const py::handle loads =
		        py::object(py::module_::import("json").attr("loads")).release();
		return loads(statisticsJson());
	}
	std::string statisticsJson() const
	{
		py::gil_scoped_release unlocked;
		const std::lock_guard lock(*mutex_);
		return lotStatsDocument(stats_);
	}
	std::string text() const
	{
		py::gil_scoped_release unlocked;
		const std::lock_guard lock(*mutex_);
		return lotStatsText(stats_);
	}
	std::string html() const
	{
		py::gil_scoped_release unlocked;
		const std::lock_guard lock(*mutex_);
		return htmlReport(stats_);
	}
	std::uint64_t dumps() const
	{
		py::gil_scoped_release unlocked;
		const std::lock_guard lock(*mutex_);
		return stats_.dumps;
	}

	// The limits, grid and grouping, set when it is made and never changed.
	LotSettings settings() const { return { stats_.limits, stats_.grid, stats_.groupBy }; }
	LotStats &stats() { return stats_; }
	std::mutex *mutex() { return mutex_.get(); }

private:
	LotStats stats_;
	std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// frame(): the rows of packed tables, added in their order, as a DataFrame typed as the CSV
// types its columns: text an object array of str (NaN where missing, as pandas reads an empty
// cell), integer pandas' nullable Int64, real float64 (NaN where missing). A text value is one
// str for all its rows of a table. Holds the interpreter's objects: used with its lock held.
class FrameRows {
public:
	FrameRows() : columns_(rowColumns()), cells_(columns_.size()) {}
	FrameRows(const FrameRows &) = delete;
	FrameRows &operator=(const FrameRows &) = delete;
	~FrameRows() { keepRows(0); }

	void add(const PackedTable &t)
	{
		try {
			append(t);
		} catch (...) {
			keepRows(rows_);
			throw;
		}
		rows_ += t.rows;
	}

	// The frame of every row added; the rows are its, no longer this one's.
	py::object frame()
	{
		try {
			return take();
		} catch (...) {
			keepRows(0);
			throw;
		}
	}

private:
	py::object take()
	{
		const py::module_ pandas = py::module_::import("pandas");
		const py::object integerArrayType = pandas.attr("arrays").attr("IntegerArray");
		py::dict columns;
		for (std::size_t k = 0; k < columns_.size(); ++k) {
			Cells &c = cells_[k];
			py::object values;
			switch (columns_[k].type[0]) {
			case 't': {
				py::array a(py::dtype("O"), std::vector<py::ssize_t>{ py::ssize_t(rows_) });
				auto **cells = static_cast<PyObject **>(a.mutable_data());
				for (std::size_t i = 0; i < rows_; ++i) {
					Py_XDECREF(cells[i]);
					cells[i] = c.objects[i];
				}
				c.objects = {};
				values = std::move(a);
				break;
			}
			case 'i': {
				py::array_t<bool> mask(rows_);
				std::copy(c.missing.begin(), c.missing.end(), mask.mutable_data());
				values = integerArrayType(py::array_t<std::int64_t>(rows_, c.integers.data()),
				                          mask);
				c = {};
				break;
			}
			default:
				values = py::array_t<double>(rows_, c.reals.data());
				c = {};
				break;
			}
			columns[py::str(columns_[k].name)] = values;
		}
		keepRows(0);
		// The arrays are the frame's own: not copied again into blocks of one type each.
		return pandas.attr("DataFrame")(columns, py::arg("copy") = false);
	}

	struct Cells {
		std::vector<PyObject *> objects; // text: a reference each
		std::vector<std::int64_t> integers;
		std::vector<std::uint8_t> missing;
		std::vector<double> reals;
	};

	void append(const PackedTable &t)
	{
		const py::float_ missing(std::nan(""));
		std::vector<py::object> values;
		for (std::size_t k = 0; k < columns_.size(); ++k) {
			const PackedColumn &c = t.columns[k];
			Cells &to = cells_[k];
			switch (c.type) {
			case 't':
				values.assign(1, missing);
				for (std::string_view v : c.values)
					values.push_back(py::str(v.data(), v.size()));
				to.objects.reserve(to.objects.size() + t.rows);
				for (std::size_t i = 0; i < t.rows; ++i)
					to.objects.push_back(values[c.code(i)].inc_ref().ptr());
				break;
			case 'i':
				for (std::size_t i = 0; i < t.rows; ++i) {
					to.integers.push_back(c.integer(i));
					to.missing.push_back(!c.present[i]);
				}
				break;
			default:
				for (std::size_t i = 0; i < t.rows; ++i)
					to.reals.push_back(c.real(i));
				break;
			}
		}
	}

	// Back to the first `rows` rows (a failed add leaves some columns longer than others).
	void keepRows(std::size_t rows)
	{
		for (Cells &c : cells_) {
			for (std::size_t i = rows; i < c.objects.size(); ++i)
				Py_DECREF(c.objects[i]);
			c.objects.resize(std::min(rows, c.objects.size()));
			c.integers.resize(std::min(rows, c.integers.size()));
			c.missing.resize(std::min(rows, c.missing.size()));
			c.reals.resize(std::min(rows, c.reals.size()));
		}
		rows_ = rows;
	}

	std::vector<Column> columns_;
	std::vector<Cells> cells_;
	std::size_t rows_ = 0;
};

// A packed table read from a Python buffer, with the interpreter's lock let go.
PackedTable unpackBuffer(const py::buffer &data)
{
	const py::buffer_info b = data.request();
	py::gil_scoped_release unlocked;
	return unpackColumns({ static_cast<const char *>(b.ptr), std::size_t(b.size * b.itemsize) });
}

py::object dataFrameOf(const std::string &packed)
{
	PackedTable table;
	{
		py::gil_scoped_release unlocked;
		table = unpackColumns(packed);
	}
	FrameRows rows;
	rows.add(table);
	return rows.frame();
}


py::object frame(const py::object &paths, const py::object &limits, const py::object &jobs,
                 const py::object &grid)
{
	const LotSettings settings = settingsOf(limits, grid);
	std::vector<std::string> operands;
	if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths) ||
	    py::hasattr(paths, "__fspath__"))
		operands.push_back(fsBytes(paths));
	else
		for (py::handle p : paths)
			operands.push_back(fsBytes(p));
	const unsigned threads = jobs.is_none() ? 0u : py::cast<unsigned>(jobs);
	std::string packed;
	{
		py::gil_scoped_release unlocked;
		const LotColumns table = lotColumns(operands, settings, threads);
		packed = packColumns(table, threads ? threads : std::thread::hardware_concurrency());
	}
	return dataFrameOf(packed);
}

// lot_rows(): each item judged once into its CSV line and its row of the table, and counted
// into a partial where one is given (judged then by the partial's settings). The table comes
// back packed.
std::pair<std::string, std::string> judgeChunk(const py::iterable &items, const py::object &limits,
                                               const py::object &grid, const py::object &partial)
{
	Partial *into = partial.is_none() ? nullptr : &py::cast<Partial &>(partial);
	LotSettings settings = into ? into->settings() : settingsOf(limits, grid);
	if (into && !(limits.is_none() && grid.is_none())) {
		const LotSettings given = settingsOf(limits, grid);
		if (limitsJson(given.limits) != limitsJson(settings.limits) ||
		    gridName(given.grid) != gridName(settings.grid))
			throw py::value_error(
			        "lot_rows: the limits or grid given are not the partial's");
	}
	std::vector<RowItem> todo = itemsOf(items);
	RowPacker table;
	std::string csv = judgeItems(todo, settings, into ? &into->stats() : nullptr,
	                             into ? into->mutex() : nullptr, &table);
	py::gil_scoped_release unlocked;
	return { std::move(csv), table.bytes() };
}

py::tuple lotRows(const py::iterable &items, const py::object &limits, const py::object &grid,
                  const py::object &partial)
{
	const auto [csv, packed] = judgeChunk(items, limits, grid, partial);
	return py::make_tuple(py::str(csv), dataFrameOf(packed));
}

// velqa.dask's outputs: the tools' own files, written as they go and committed together as the
// lot commits its. Discarded without a commit, an output leaves its path as it was.
class Output {
public:
	explicit Output(const py::object &path)
	{
		const std::string name = fsBytes(path);
		py::gil_scoped_release unlocked;
		file_ = std::make_unique<OutputFile>(name);
	}
	void write(const py::buffer &data)
	{
		const py::buffer_info b = data.request();
		py::gil_scoped_release unlocked;
		file().write({ static_cast<const char *>(b.ptr), std::size_t(b.size * b.itemsize) });
	}
	void discard()
	{
		py::gil_scoped_release unlocked;
		file_.reset();
	}
	OutputFile *get() const { return file_.get(); }

private:
	OutputFile &file()
	{
		if (!file_)
			throw ToolError("the output has been discarded");
		return *file_;
	}
	std::unique_ptr<OutputFile> file_;
};

void commitTogether(Output *a, Output *b, Output *c)
{
	py::gil_scoped_release unlocked;
	commitOutputs({ a ? a->get() : nullptr, b ? b->get() : nullptr, c ? c->get() : nullptr });
}

} // namespace
} // namespace velqa::tools

PYBIND11_MODULE(_velqa, m)
{
	using namespace velqa::tools;
	m.doc() = "The reading of Velqa camera module EEPROM dumps, and the lot's rows and "
	          "statistics, as velqa-otp has them.";

	// Kept for the interpreter's lifetime, never destroyed after it.
	static const py::handle error =
	        py::register_exception<ToolError>(m, "Error", PyExc_ValueError).inc_ref();
	error.attr("__doc__") = "Bad input, with velqa-otp's message: a limits file, a grid, a "
	                        "partial file, bytes that are not a dump.";
	// A message naming a path that is not UTF-8 shows its bytes as \xNN, as velqa-otp prints
	// it, where the plain translation would lose the message whole.
	py::register_exception_translator([](std::exception_ptr p) {
		try {
			if (p)
				std::rethrow_exception(p);
		} catch (const ToolError &e) {
			const std::string_view what = e.what();
			const auto message = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
			        what.data(), Py_ssize_t(what.size()), "backslashreplace"));
			PyErr_SetObject(error.ptr(), message.ptr());
		}
	});

	m.def("read", &readResult, py::arg("data"), py::arg("path") = py::none(),
	      py::arg("limits") = py::none(), py::arg("grid") = py::none(),
	      R"(The typed result of one dump, named as velqa-otp's JSON names it.

A dict: "sha256", "valid" and "blocks" as in `inspect --json`, "verdict" and "checks" as in
`check --json` (judged against `limits`), "dump" when `path` is given, and "fields": the
decoded values under the lot row's column names (None where their block is not valid).
Raises velqa.Error for bytes that are not a dump, with velqa-otp's message.)");

	m.def(
	        "row",
	        [](const py::buffer &data, const py::object &path, const py::object &limits,
	           std::uint64_t index, const py::object &grid) {
		        const LotSettings settings = settingsOf(limits, grid);
		        ModuleRow row;
		        row.index = index;
		        row.path = fsBytes(path);
		        {
			        const std::vector<std::uint8_t> bytes = bytesOf(data);
			        py::gil_scoped_release unlocked;
			        evaluateBytes(bytes, settings, row);
		        }
		        return rowDict(row);
	        },
	        py::arg("data"), py::arg("path"), py::arg("limits") = py::none(),
	        py::arg("index") = 1, py::arg("grid") = py::none(),
	        R"(The lot's row of one dump: the CSV's and NDJSON's columns, in their order.

Values as the NDJSON has them: str, int or float, None where the row has none. Bytes that are
not a dump give the error row `velqa-otp lot` writes for such a file. `limits`: a dict with
the limits file's keys, or the path of a limits file.)");

	m.def(
	        "csv_header",
	        [] {
		        std::string out;
		        appendCsvHeader(out);
		        return out;
	        },
	        "The header line of the lot's CSV, CRLF-terminated.");

	m.def("csv_rows", &csvRows, py::arg("items"), py::arg("limits") = py::none(),
	      py::arg("grid") = py::none(),
	      R"(The lot's CSV lines of `items`, the same bytes as `velqa-otp lot --csv`.

Each item is (index, path, data): data the dump's bytes, None to read the file at path as the
lot reads it, or a str: the reason the input could not be used (its error row).)");

	m.def("lot_rows", &lotRows, py::arg("items"), py::arg("limits") = py::none(),
	      py::arg("grid") = py::none(), py::arg("partial") = py::none(),
	      R"((csv, frame): the lot's rows of `items`, each dump judged once: its CSV lines, as
csv_rows gives them, and the same rows as a DataFrame with frame's columns and types.

Items as csv_rows takes them. With `partial` (a velqa.Partial) the rows are counted into it
too, judged by its limits and grid. For a program that needs all of one chunk of a lot.)");

	// The halves of lot_rows for a program that carries the rows elsewhere before it frames
	// them (velqa.dask): a chunk's CSV lines and its rows packed, as bytes; then the rows of
	// chunks added in their order as they come, framed once at the end.
	m.def(
	        "_lot_chunk",
	        [](const py::iterable &items, const py::object &partial) {
		        const auto [csv, packed] =
		                judgeChunk(items, py::none(), py::none(), partial);
		        return py::make_tuple(py::bytes(csv), py::bytes(packed));
	        },
	        py::arg("items"), py::arg("partial"));
	py::class_<Output>(m, "_Output")
	        .def(py::init<const py::object &>(), py::arg("path"))
	        .def("write", &Output::write, py::arg("data"))
	        .def("discard", &Output::discard);
	m.def("_commit_outputs", &commitTogether, py::arg("a") = nullptr, py::arg("b") = nullptr,
	      py::arg("c") = nullptr);

	py::class_<FrameRows>(m, "_Frame")
	        .def(py::init<>())
	        .def("add", [](FrameRows &f, const py::buffer &table) { f.add(unpackBuffer(table)); },
	             py::arg("table"))
	        .def("frame", &FrameRows::frame);

	py::class_<Partial>(m, "Partial", R"(The lot's statistics over some of its dumps, mergeable.

Partial(limits=None, grid=None) starts an empty one judged against `limits` (a dict with the
limits file's keys, or its path) on `grid` ("COLSxROWS"). Merged with others made with the
same settings it gives what one `velqa-otp lot` over all their dumps gives; its bytes are the
partial file of `velqa-otp lot --partial`, which `velqa-otp report` reads.)")
	        .def(py::init<const py::object &, const py::object &>(),
	             py::arg("limits") = py::none(), py::arg("grid") = py::none())
	        .def("add", &Partial::add, py::arg("data"), py::arg("path"), py::arg("index"),
	             "Counts the dump `data` (bytes; None: the file at `path`) as row `index`.")
	        .def("add_error", &Partial::addError, py::arg("path"), py::arg("index"),
	             py::arg("message"), py::arg("not_a_dump") = false,
	             "Counts row `index` as an input that could not be used, for `message`.")
	        .def("add_rows", &Partial::addRows, py::arg("items"),
	             "Counts csv_rows()' items and returns their CSV lines: each dump judged once.")
	        .def("merge", &Partial::merge, py::arg("other"),
	             "Adds `other`'s rows; raises velqa.Error when its settings differ or it is "
	             "this one.")
	        .def("to_bytes", &Partial::toBytes, "The partial file's bytes.")
	        .def_static("from_bytes", &Partial::fromBytes, py::arg("data"),
	                    "The partial of a partial file's bytes; velqa.Error if they are none.")
	        .def("write", &Partial::write, py::arg("path"),
	             "Writes the partial file (through a temporary renamed over `path`).")
	        .def_static("read", &Partial::read, py::arg("path"), "Reads a partial file.")
	        .def("statistics", &Partial::statistics,
	             "The statistics document `lot --stats` writes, as a dict.")
	        .def("statistics_json", &Partial::statisticsJson,
	             "The statistics document `lot --stats` writes, as its text.")
	        .def("text", &Partial::text, "The statistics as the lot prints them.")
	        .def("html", &Partial::html, "The report `lot --html` writes.")
	        .def_property_readonly("dumps", &Partial::dumps, "How many rows it counts.");

	m.def("frame", &frame, py::arg("paths"), py::arg("limits") = py::none(),
	      py::arg("jobs") = py::none(), py::arg("grid") = py::none(),
	      R"(The lot's rows of `paths` as a pandas DataFrame, built column by column.

Paths are read as `velqa-otp lot` reads its operands (files as given, directories walked in
name order), on `jobs` threads (default: one per core). Columns in the CSV's order: text as
object (str, NaN where missing), integer as Int64, real as float64.)");
}
