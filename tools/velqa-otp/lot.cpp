#include "tools/velqa-otp/lot.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/common/text_format.h"
#include "tools/common/progress.h"
#include "tools/common/file_io.h"
#include "tools/common/input_kind.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_inputs.h"
#include "tools/velqa-otp/lot_report.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::tools {

namespace {

// Dumps travel in batches, so that a worker takes the lock once for many dumps; at most
// kBatchesPerJob batches a worker are out at once, which bounds the memory whatever the lot.
constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kBatchesPerJob = 3;

struct Batch {
	std::uint64_t seq = 0;
	std::size_t count = 0;
	std::vector<LotInput> inputs = std::vector<LotInput>(kBatchSize);
	std::vector<ModuleRow> rows = std::vector<ModuleRow>(kBatchSize);
	std::string csv, ndjson;
};

// How many outputs go to standard output (-).
int stdoutOutputs(const LotOptions &o)
{
	int n = 0;
	for (const std::string *p : { &o.csv, &o.ndjson, &o.stats, &o.html })
		n += *p == "-";
	return n;
}

// What the bar says beside the count.
std::string progressNote(const LotStats &s)
{
	return formatText("%llu fail, %llu unreadable", static_cast<unsigned long long>(s.failed),
	                  static_cast<unsigned long long>(s.unreadable));
}

class Pipeline {
public:
	Pipeline(LotInputs &inputs, const LotSettings &settings, unsigned jobs, bool csv,
	         bool ndjson)
	    : inputs_(inputs), settings_(settings), csv_(csv), ndjson_(ndjson),
	      ready_(jobs * kBatchesPerJob, nullptr)
	{
		for (std::size_t i = 0; i < ready_.size(); ++i) {
			pool_.push_back(std::make_unique<Batch>());
			free_.push_back(pool_.back().get());
		}
		// A system that gives fewer threads than asked (a limit on processes or memory)
		// gets the same rows from those it gives; one that gives none is an error, and the
		// threads already started are joined, never left running.
		try {
			producer_ = std::thread([this] { produce(); });
			for (unsigned j = 0; j < jobs; ++j)
				workers_.emplace_back([this] { work(); });
		} catch (const std::exception &e) {
			if (workers_.empty()) {
				stop();
				throw ToolError(std::string("lot: cannot start a thread: ") +
				                e.what());
			}
		}
	}

	~Pipeline() { stop(); }

	// The next batch in input order, or null after the last. Rethrows a failure of the
	// producer (a list that cannot be read).
	Batch *next()
	{
		std::unique_lock lock(m_);
		cv_.wait(lock, [&] {
			return ready_[next_ % ready_.size()] || error_ ||
			       (inputEnd_ && next_ == produced_);
		});
		if (error_)
			std::rethrow_exception(error_);
		Batch *b = ready_[next_ % ready_.size()];
		if (!b)
			return nullptr;
		ready_[next_ % ready_.size()] = nullptr;
		++next_;
		return b;
	}

	void recycle(Batch *b)
	{
		{
			std::lock_guard lock(m_);
			free_.push_back(b);
		}
		cv_.notify_all();
	}

private:
	void stop()
	{
		{
			std::lock_guard lock(m_);
			stop_ = true;
		}
		cv_.notify_all();
		if (producer_.joinable())
			producer_.join();
		for (std::thread &t : workers_)
			t.join();
	}

	void produce()
	{
		try {
			for (;;) {
				Batch *b = nullptr;
				{
					std::unique_lock lock(m_);
					cv_.wait(lock, [&] { return !free_.empty() || stop_; });
					if (stop_)
						return;
					b = free_.front();
					free_.pop_front();
				}
				b->count = 0;
				while (b->count < kBatchSize && inputs_.next(b->inputs[b->count]))
					++b->count;
				std::lock_guard lock(m_);
				if (b->count == 0) {
					free_.push_back(b);
					inputEnd_ = true;
					cv_.notify_all();
					return;
				}
				b->seq = produced_++;
				todo_.push_back(b);
				cv_.notify_all();
				if (b->count < kBatchSize) {
					inputEnd_ = true;
					return;
				}
			}
		} catch (...) {
			std::lock_guard lock(m_);
			error_ = std::current_exception();
			cv_.notify_all();
		}
	}

	void work()
	{
		// A failure outside one dump's judging (memory exhausted while a row is written)
		// ends the run with its message, as the producer's does, rather than the process.
		try {
			std::vector<std::uint8_t> buffer;
			for (;;) {
				Batch *b = nullptr;
				{
					std::unique_lock lock(m_);
					cv_.wait(lock, [&] { return !todo_.empty() || stop_; });
					if (stop_)
						return;
					b = todo_.front();
					todo_.pop_front();
				}
				process(*b, buffer);
				{
					std::lock_guard lock(m_);
					ready_[b->seq % ready_.size()] = b;
				}
				cv_.notify_all();
			}
		} catch (...) {
			std::lock_guard lock(m_);
			if (!error_)
				error_ = std::current_exception();
			cv_.notify_all();
		}
	}

	void process(Batch &b, std::vector<std::uint8_t> &buffer)
	{
		b.csv.clear();
		b.ndjson.clear();
		for (std::size_t i = 0; i < b.count; ++i) {
			const LotInput &in = b.inputs[i];
			ModuleRow &row = b.rows[i];
			row.index = in.index;
			row.path = in.path;
			if (!in.error.empty()) {
				row.sha256.clear();
				markUnreadable(row, in.error);
			} else {
				evaluateFile(buffer, settings_, row);
			}
			if (csv_)
				appendCsvRow(row, b.csv);
			if (ndjson_)
				appendJsonRow(row, b.ndjson);
		}
	}

	LotInputs &inputs_;
	const LotSettings &settings_;
	const bool csv_, ndjson_;

	std::mutex m_;
	std::condition_variable cv_;
	std::vector<std::unique_ptr<Batch>> pool_;
	std::deque<Batch *> free_, todo_;
	std::vector<Batch *> ready_; // by seq, modulo the number of batches
	std::uint64_t produced_ = 0, next_ = 0;
	bool inputEnd_ = false, stop_ = false;
	std::exception_ptr error_;

	std::thread producer_;
	std::vector<std::thread> workers_;
};

} // namespace

std::string lotColumnsText()
{
	std::string out;
	for (const Column &c : rowColumns())
		out += c.name + "\t" + c.type + "\t" + c.meaning + "\n";
	return out;
}

namespace {

// The options taken together, before anything is read or written. An output never replaces an
// input of the run, nor another output: the outputs are resolved here, and the inputs checked
// against them as they come.
void checkOptions(const LotOptions &o, OutputTargets &targets)
{
	if (o.inputs.empty() && o.filesFrom.empty())
		throw ToolError("lot: no dumps: give files, directories or --files-from");
	const bool rows = !o.csv.empty() || !o.ndjson.empty();
	if (o.summaryOnly && rows)
		throw ToolError("lot: --summary writes the statistics alone; it takes no --csv or "
		                "--ndjson");
	if (stdoutOutputs(o) > 1)
		throw ToolError("lot: only one output can go to standard output (-)");
	if (o.filesFrom == "-" &&
	    std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
		throw ToolError("lot: standard input cannot be both a dump and the list of dumps");
	if (o.filesFrom == "-" && o.limits == "-")
		throw ToolError(
		        "lot: standard input cannot be both the limits file and the list of "
		        "dumps");
	for (const auto &[option, path] : { std::pair{ "--csv", &o.csv },
	                                    { "--ndjson", &o.ndjson },
	                                    { "--stats", &o.stats },
	                                    { "--html", &o.html } })
		if (const OutputTargets::Target *same = targets.add(option, *path))
			throw ToolError("lot: " + *path + ": names two outputs (" + same->option +
			                " and " + option + "); give each its own file");
	if (const OutputTargets::Target *t = targets.matching(o.limits))
		throw ToolError(outputIsInput(*t, "the limits file " + o.limits));
	if (o.jobs > 256)
		throw ToolError("lot: --jobs " + std::to_string(o.jobs) + ": at most 256");
}

// Every output is opened before the first dump is read, so a bad path fails at once and no
// other output has been replaced by then.
struct LotOutputs {
	explicit LotOutputs(const LotOptions &o)
	{
		for (const auto &[file, path] : { std::pair{ &csv, &o.csv },
		                                  { &ndjson, &o.ndjson },
		                                  { &stats, &o.stats },
		                                  { &html, &o.html } })
			if (!path->empty())
				file->emplace(*path);
	}
	std::optional<OutputFile> csv, ndjson, stats, html;
};

// The rows in input order, written as their batches come back and counted into the
// statistics; `enumerated` counts the inputs of every shard.
LotStats judgeLot(const LotOptions &o, const LotSettings &settings, OutputTargets &targets,
                  LotOutputs &out, std::uint64_t &enumerated)
{
	if (out.csv) {
		std::string header;
		appendCsvHeader(header);
		out.csv->write(header);
	}
	const unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
	LotInputs inputs(o.inputs, o.filesFrom, o.nul, &targets, { o.include, o.exclude },
	                 o.shard.empty() ? Shard{} : parseShard(o.shard));
	LotStats stats(settings);
	ProgressBar progress(o.progress && ::isatty(STDERR_FILENO), inputs.knownCount());
	{
		Pipeline pipeline(inputs, settings, jobs, out.csv.has_value(),
		                  out.ndjson.has_value());
		while (Batch *b = pipeline.next()) {
			if (out.csv)
				out.csv->write(b->csv);
			if (out.ndjson)
				out.ndjson->write(b->ndjson);
			for (std::size_t i = 0; i < b->count; ++i)
				stats.add(b->rows[i]);
			pipeline.recycle(b);
			progress.show(stats.dumps, progressNote(stats));
		}
	}
	progress.show(stats.dumps, progressNote(stats), true);
	enumerated = inputs.enumerated();
	return stats;
}

// All the outputs or none: a failure of the last (a full disk) leaves the first as it was.
// The text goes to standard output when no file output took it.
void commitLot(const LotOptions &o, const LotStats &stats, LotOutputs &out)
{
	if (out.stats)
		out.stats->write(lotStatsDocument(stats));
	if (out.html)
		out.html->write(htmlReport(stats));
	commitOutputs({ out.csv ? &*out.csv : nullptr, out.ndjson ? &*out.ndjson : nullptr,
	                out.stats ? &*out.stats : nullptr, out.html ? &*out.html : nullptr });
	if (stdoutOutputs(o) == 0) {
		const std::string text = lotStatsText(stats);
		std::fwrite(text.data(), 1, text.size(), stdout);
	}
}

} // namespace

int runLot(const LotOptions &o)
{
	OutputTargets targets;
	checkOptions(o, targets);
	LotSettings settings;
	settings.grid = parseGrid(o.grid);
	if (!o.limits.empty())
		settings.limits = readLimits(o.limits);

	LotOutputs out(o);
	std::uint64_t enumerated = 0;
	const LotStats stats = judgeLot(o, settings, targets, out, enumerated);
	// No dump at all is no lot: the outputs that were there stay, as after any failure. A
	// shard that the hash left empty is a part of a lot all the same, and its outputs say so.
	if (enumerated == 0)
		throw ToolError("lot: no dumps in the inputs");
	commitLot(o, stats, out);

	if (stats.unreadable)
		return kExitBadInput;
	return stats.failed ? kExitFindings : kExitOk;
}

} // namespace velqa::tools
