#include "tools/velqa-otp/lot.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/common/progress.h"
#include "tools/common/file_io.h"
#include "tools/common/input_kind.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_inputs.h"
#include "tools/velqa-otp/lot_partial.h"
#include "tools/velqa-otp/lot_report.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_gate.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::tools {

namespace {

// Dumps travel in batches, so that a worker takes the lock once for many dumps; at most
// kBatchesPerJob batches a worker are out at once, which bounds the memory whatever the lot
// (a batch holds its rows as text, some 45 KB of CSV and 100 KB of NDJSON, and a few words a
// row for the table of module IDs).
constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kBatchesPerJob = 4;
// Inputs are listed ahead by kListingsPerJob batches a thread (some 8 KB each).
constexpr std::size_t kListingsPerJob = 4;
// A worker needs little stack (its rows live in the batches); a small one keeps hundreds of
// threads within an address-space limit.
constexpr std::size_t kThreadStackBytes = std::size_t{ 1 } << 20;

// What of a judged row is taken in input order, once the row itself has gone on to the next
// dump.
struct Kept {
	RowId id;
	std::string path;
	bool pass = false;
	Provenance provenance;
};

struct Batch {
	std::uint64_t seq = 0;
	std::size_t count = 0;
	bool written = false, taken = false; // its rows written out; taken in input order
	std::vector<Kept> kept = std::vector<Kept>(kBatchSize);
	std::vector<Fd> opened = std::vector<Fd>(kBatchSize); // the first inputs, opened ahead
	std::string csv, ndjson;                              // its rows
};

// How many inputs of its batch a worker opens before it reads the first, so that the disk
// reads them while it judges (when the page cache holds them, a read costs the same either
// way). All the workers together keep at most half the process's limit on open files, so
// that the rest of the run always finds a descriptor; none under a very tight limit.
std::size_t openedAhead(unsigned jobs)
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return 0;
	const rlim_t files = std::min<rlim_t>(limit.rlim_cur, rlim_t{ 1 } << 20);
	return std::min<std::size_t>(kBatchSize, files / 2 / jobs);
}

// How many outputs go to standard output (-).
int stdoutOutputs(const LotOptions &o)
{
	int n = 0;
	for (const std::string *p : { &o.csv, &o.ndjson, &o.stats, &o.html, &o.partial })
		n += *p == "-";
	return n;
}

// What the bar says beside the count.
std::string progressNote(std::uint64_t failed, std::uint64_t unreadable)
{
	return formatText("%llu fail, %llu unreadable", static_cast<unsigned long long>(failed),
	                  static_cast<unsigned long long>(unreadable));
}

// A thread with a stack of kThreadStackBytes.
class Thread {
public:
	explicit Thread(std::function<void()> run)
	    : run_(std::make_unique<std::function<void()>>(std::move(run)))
	{
		pthread_attr_t attr;
		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, kThreadStackBytes);
		const int e = pthread_create(&id_, &attr, &Thread::main, run_.get());
		pthread_attr_destroy(&attr);
		if (e != 0)
			throw std::system_error(e, std::generic_category(), "pthread_create");
	}
	Thread(const Thread &) = delete;
	Thread &operator=(const Thread &) = delete;
	~Thread() { pthread_join(id_, nullptr); }

private:
	static void *main(void *run)
	{
		(*static_cast<std::function<void()> *>(run))();
		return nullptr;
	}
	std::unique_ptr<std::function<void()>> run_;
	pthread_t id_{};
};

// Under a limit on the address space (ulimit -v), every thread's stack and every malloc arena
// (64 MiB reserved each on a 64-bit system) count against it; with an arena per thread a few
// dozen threads would take it all, and the main thread's stack, which grows on demand, would
// then find no room (SIGSEGV). So there, threads share two arenas and are no more than an
// eighth of the limit in stacks.
unsigned fitJobsToAddressSpace(unsigned jobs)
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return jobs;
#ifdef __GLIBC__
	::mallopt(M_ARENA_MAX, 2);
#endif
	const auto fit = std::uint64_t(limit.rlim_cur) / 8 / kThreadStackBytes;
	return unsigned(std::clamp<std::uint64_t>(fit, 1, jobs));
}

// The producer lists the inputs ahead into listings; `jobs` threads judge them, each into its
// own statistics: `jobs - 1` workers and the caller. Then the batches go on in input order
// through two stages, each held by one thread at a time, whichever has just judged a batch:
// the rows of every batch that is due are written out together, and each batch is taken (its
// module IDs counted in input order). So the lot keeps `jobs` threads busy: no thread of its
// own (a writer, a taker of rows) is a serial stage competing with them for the cores, and no
// batch waits for a thread that is busy judging to take it back. A batch written and taken is
// free again. The listings are small and many, so that the producer, which has no core of its
// own, can fall a few milliseconds behind without a judging thread running dry; the batches of
// rows are large and few, and bound the memory. A thread is woken only when it is waiting and
// there is something for it: no wake-up per batch while everyone is busy.
class Pipeline {
public:
	// What is done with each batch once it is judged, in input order.
	using Take = std::function<void(const Batch &)>;

	Pipeline(LotInputs &inputs, const LotSettings &settings, unsigned jobs, OutputFile *csv,
	         OutputFile *ndjson, Take take)
	    : inputs_(inputs), settings_(settings), csv_(csv), ndjson_(ndjson),
	      rows_(csv || ndjson), take_(std::move(take)), ahead_(openedAhead(jobs)),
	      ready_(jobs * kBatchesPerJob, nullptr)
	{
		due_.reserve(ready_.size());
		pieces_.reserve(ready_.size());
		for (std::size_t i = 0; i < ready_.size(); ++i) {
			batches_.push_back(std::make_unique<Batch>());
			free_.push_back(batches_.back().get());
		}
		for (std::size_t i = 0; i < jobs * kListingsPerJob; ++i) {
			listings_.push_back(std::make_unique<Listing>());
			unlisted_.push_back(listings_.back().get());
		}
		stats_.push_back(std::make_unique<LotStats>(settings)); // the caller's
		// A system that gives fewer threads than asked (a limit on processes or memory)
		// gets the same rows from those it gives, the caller judging what they do not; one
		// that gives no producer is an error, and the threads already started are joined,
		// never left running.
		try {
			producer_ = std::make_unique<Thread>([this] { produce(); });
		} catch (const std::exception &e) {
			throw ToolError(std::string("lot: cannot start a thread: ") + e.what());
		}
		try {
			for (unsigned j = 1; j < jobs; ++j) {
				auto mine = std::make_unique<LotStats>(settings);
				workers_.push_back(std::make_unique<Thread>(
				        [this, s = mine.get()] { work(*s); }));
				stats_.push_back(std::move(mine));
			}
		} catch (const std::exception &) {
		}
	}

	~Pipeline() { stop(); }

	// The caller judges beside the workers until every batch is written and taken.
	// Rethrows a failure of the producer (a list that cannot be read), of a worker, of a
	// write or of a take.
	void run()
	{
		std::unique_lock lock(m_);
		for (;;) {
			if (error_)
				std::rethrow_exception(error_);
			if (inputEnd_ && passed())
				return;
			if (canJudge()) {
				judgeOne(lock, scratch_, *stats_.front());
				continue;
			}
			++waiting_;
			judgeCv_.wait(lock);
			--waiting_;
		}
	}

	// The workers' statistics merged, once run() has returned: every batch has been judged
	// and the workers are stopped.
	LotStats merged(LotStats ids)
	{
		stop();
		for (const auto &s : stats_)
			ids.merge(*s);
		return ids;
	}

private:
	// A judging thread's own: the bytes of the dump it reads, and the row it judges into.
	struct Scratch {
		std::vector<std::uint8_t> buffer;
		ModuleRow row;
		InputDirectory directory; // of the inputs the thread opened last
	};

	struct Listing {
		std::uint64_t seq = 0;
		std::size_t count = 0;
		std::vector<LotInput> inputs = std::vector<LotInput>(kBatchSize);
	};

	void stop()
	{
		{
			std::lock_guard lock(m_);
			stop_ = true;
		}
		producerCv_.notify_all();
		judgeCv_.notify_all();
		producer_.reset();
		workers_.clear();
	}

	void produce()
	{
		try {
			for (;;) {
				Listing *l = nullptr;
				{
					std::unique_lock lock(m_);
					while (unlisted_.empty() && !stop_) {
						producerWaiting_ = true;
						producerCv_.wait(lock);
						producerWaiting_ = false;
					}
					if (stop_)
						return;
					l = unlisted_.front();
					unlisted_.pop_front();
				}
				l->count = 0;
				while (l->count < kBatchSize && inputs_.next(l->inputs[l->count]))
					++l->count;
				std::lock_guard lock(m_);
				if (l->count == 0) {
					unlisted_.push_back(l);
					end();
					return;
				}
				l->seq = listed_++;
				todo_.push_back(l);
				if (waiting_ && !free_.empty())
					judgeCv_.notify_one();
				if (l->count < kBatchSize) {
					end();
					return;
				}
			}
		} catch (...) {
			fail(std::current_exception());
		}
	}

	// With the lock held: the inputs are all listed.
	void end()
	{
		inputEnd_ = true;
		if (passed())
			judgeCv_.notify_all(); // the caller among them
	}

	void fail(std::exception_ptr e)
	{
		std::lock_guard lock(m_);
		failLocked(std::move(e));
	}

	// With the lock held: the first failure ends the run, and the caller is woken for it.
	void failLocked(std::exception_ptr e)
	{
		if (!error_)
			error_ = std::move(e);
		judgeCv_.notify_all();
	}

	// With the lock held: there is a listing to judge and a batch to judge it into.
	bool canJudge() const { return !todo_.empty() && !free_.empty(); }

	// With the lock held: batch `seq` if it is judged and not yet free again.
	Batch *judged(std::uint64_t seq) const
	{
		Batch *b = ready_[seq % ready_.size()];
		return b && b->seq == seq ? b : nullptr;
	}

	// With the lock held: every batch listed so far is written and taken.
	bool passed() const { return taken_ == listed_ && (!rows_ || written_ == listed_); }

	// With the lock held: the batches judged so far go on in input order through two stages,
	// which two threads may hold at once: their rows are written out, and they are taken.
	// The first write or take that fails ends the run with its error, and nothing is written
	// after it.
	void passDue(std::unique_lock<std::mutex> &lock)
	{
		writeDue(lock);
		takeDue(lock);
		if (inputEnd_ && passed())
			judgeCv_.notify_all(); // the caller among them
	}

	// With the lock held: unless another thread is at it, writes out the rows of every batch
	// that is due and judged, the lock released meanwhile. All the batches that are due go
	// out together, in as few writes as they take.
	void writeDue(std::unique_lock<std::mutex> &lock)
	{
		if (writing_ || !rows_)
			return;
		writing_ = true;
		for (;;) {
			due_.clear();
			while (Batch *b = error_ ? nullptr : judged(written_ + due_.size()))
				due_.push_back(b);
			if (due_.empty())
				break;
			if (!unlocked(lock, writing_, [this] {
				    write(csv_, &Batch::csv);
				    write(ndjson_, &Batch::ndjson);
			    }))
				return;
			written_ += due_.size();
			for (Batch *b : due_) {
				b->written = true;
				if (b->taken)
					release(b);
			}
		}
		writing_ = false;
	}

	// The text `text` of the due batches to `out`, when there is one.
	void write(OutputFile *out, std::string Batch::*text)
	{
		if (!out)
			return;
		pieces_.clear();
		for (const Batch *b : due_)
			pieces_.push_back(b->*text);
		out->write(pieces_);
	}

	// With the lock held: unless another thread is at it, takes every batch that is due and
	// judged, the lock released meanwhile.
	void takeDue(std::unique_lock<std::mutex> &lock)
	{
		if (taking_)
			return;
		taking_ = true;
		while (Batch *b = error_ ? nullptr : judged(taken_)) {
			if (!unlocked(lock, taking_, [&] { take_(*b); }))
				return;
			++taken_;
			b->taken = true;
			if (b->written)
				release(b);
		}
		taking_ = false;
	}

	// With the lock held: runs `step` of a stage with the lock released. One that fails ends
	// the stage (`busy` cleared) and the run, with its error; false then.
	template <typename Step>
	bool unlocked(std::unique_lock<std::mutex> &lock, bool &busy, const Step &step)
	{
		lock.unlock();
		try {
			step();
		} catch (...) {
			lock.lock();
			busy = false;
			failLocked(std::current_exception());
			return false;
		}
		lock.lock();
		return true;
	}

	// With the lock held: a batch written and taken is free for the next listing.
	void release(Batch *b)
	{
		ready_[b->seq % ready_.size()] = nullptr;
		free_.push_back(b);
		if (waiting_ && !todo_.empty())
			judgeCv_.notify_one();
	}

	// Judges the next listing into a free batch, the lock released meanwhile; then the
	// batch is ready in its place, and the listing goes back to the producer, which is woken
	// once half the listings are back rather than for each.
	void judgeOne(std::unique_lock<std::mutex> &lock, Scratch &scratch, LotStats &stats)
	{
		Listing *l = todo_.front();
		todo_.pop_front();
		Batch *b = free_.front();
		free_.pop_front();
		lock.unlock();
		process(*l, *b, scratch, stats);
		lock.lock();
		unlisted_.push_back(l);
		if (producerWaiting_ && unlisted_.size() * 2 >= listings_.size())
			producerCv_.notify_one();
		ready_[b->seq % ready_.size()] = b;
		passDue(lock);
	}

	void work(LotStats &stats)
	{
		// A failure outside one dump's judging (memory exhausted while a row is written)
		// ends the run with its message, as the producer's does, rather than the process.
		try {
			// A worker opens and closes only its own files, so it takes a table of
			// descriptors of its own: the kernel locks a table for every open and close,
			// and one table shared by every thread makes them queue for it on many cores.
			// Where that is refused (a sandbox), the worker shares the process's table.
			::unshare(CLONE_FILES);
			Scratch scratch;
			std::unique_lock lock(m_);
			for (;;) {
				while (!canJudge() && !stop_) {
					++waiting_;
					judgeCv_.wait(lock);
					--waiting_;
				}
				if (stop_)
					return;
				judgeOne(lock, scratch, stats);
			}
		} catch (...) {
			fail(std::current_exception());
		}
	}

	void process(const Listing &l, Batch &b, Scratch &scratch, LotStats &stats)
	{
		ModuleRow &row = scratch.row;
		b.seq = l.seq;
		b.count = l.count;
		b.written = !rows_;
		b.taken = false;
		b.csv.clear();
		b.ndjson.clear();
		const std::span<Fd> opened(b.opened.data(), std::min(b.count, ahead_));
		openAhead(l, opened, scratch.directory);
		for (std::size_t i = 0; i < b.count; ++i) {
			const LotInput &in = l.inputs[i];
			row.index = in.index;
			row.path = in.path;
			row.key = in.key;
			if (!in.error.empty()) {
				row.sha256.clear();
				markUnreadable(row, in.error);
			} else {
				const int fd = i < opened.size() ? opened[i].get() : -1;
				inputs_.refuseOutput(in, fd);
				evaluateFile(scratch.buffer, settings_, row, fd);
			}
			joinManifest(settings_.manifest, in.key, row);
			stats.addJudgement(row);
			Kept &k = b.kept[i];
			k.id = RowId::of(row, sightingOf(row));
			k.path = row.path;
			k.pass = row.pass();
			k.provenance = row.provenance;
			if (csv_)
				appendCsvRow(row, b.csv);
			if (ndjson_)
				appendJsonRow(row, b.ndjson);
		}
		closeAll(opened);
	}

	// The first inputs of a listing opened, as `opened` holds them. The inputs of a batch are
	// neighbours in the list, read from the disk or the page cache alike: when the cache holds
	// the first, no file of the batch is read ahead, which would cost a call to the kernel a
	// file for nothing.
	static void openAhead(const Listing &l, std::span<Fd> opened, InputDirectory &directory)
	{
		std::optional<bool> readAhead;
		for (std::size_t i = 0; i < opened.size(); ++i) {
			if (!l.inputs[i].error.empty())
				continue;
			opened[i] = openInputAhead(l.inputs[i].path, readAhead.value_or(false),
			                           &directory);
			if (!readAhead && opened[i].get() >= 0) {
				readAhead = !pageCacheHoldsStart(opened[i].get());
				if (*readAhead)
					askToReadAhead(opened[i].get());
			}
		}
	}

	LotInputs &inputs_;
	const LotSettings &settings_;
	OutputFile *const csv_, *const ndjson_; // the rows' outputs, or null
	const bool rows_;                       // either of them
	const Take take_;
	const std::size_t ahead_;

	std::mutex m_;
	std::condition_variable judgeCv_, producerCv_; // the judging threads wait on the one
	bool producerWaiting_ = false;
	unsigned waiting_ = 0; // judging threads
	std::vector<std::unique_ptr<Listing>> listings_;
	std::deque<Listing *> unlisted_, todo_;
	std::vector<std::unique_ptr<Batch>> batches_;
	std::deque<Batch *> free_;
	std::vector<Batch *> ready_; // by seq, modulo the number of batches
	std::vector<Batch *> due_;   // the batches being written, and their texts
	std::vector<std::string_view> pieces_;
	std::uint64_t listed_ = 0, written_ = 0, taken_ = 0;
	bool inputEnd_ = false, stop_ = false, writing_ = false, taking_ = false;
	std::exception_ptr error_;

	std::vector<std::unique_ptr<LotStats>> stats_; // the caller's, then one per worker
	Scratch scratch_;                              // the caller's
	std::unique_ptr<Thread> producer_;
	std::vector<std::unique_ptr<Thread>> workers_;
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
	// A partial is bytes for report, not text: to standard output it goes down a pipe or
	// into a file.
	if (o.partial == "-" && ::isatty(STDOUT_FILENO))
		throw ToolError("lot: --partial -: standard output is a terminal; a partial is "
		                "binary: redirect it or name a file");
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
	                                    { "--html", &o.html },
	                                    { "--partial", &o.partial } })
		if (const OutputTargets::Target *same = targets.add(option, *path))
			throw ToolError("lot: " + *path + ": names two outputs (" + same->option +
			                " and " + option + "); give each its own file");
	if (const OutputTargets::Target *t = targets.matching(o.limits))
		throw ToolError(outputIsInput(*t, "the limits file " + o.limits));
	if (const OutputTargets::Target *t = targets.matching(o.manifest))
		throw ToolError(outputIsInput(*t, "the manifest " + o.manifest));
	if (o.manifest == "-" &&
	    (o.filesFrom == "-" || o.limits == "-" ||
	     std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end()))
		throw ToolError(
		        "lot: standard input can be read once: the manifest, the limits, the "
		        "list of dumps or a dump, not two of them");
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
		                                  { &html, &o.html },
		                                  { &partial, &o.partial } })
			if (!path->empty())
				file->emplace(*path);
	}
	std::optional<OutputFile> csv, ndjson, stats, html, partial;
};

// What of the manifest and the dumps joins nothing, or a row more than once, said once each
// on standard error.
struct JoinCounts {
	std::uint64_t unjoinedDumps = 0, unjoinedRows = 0, rowsJoinedTwice = 0;
};

void sayJoins(const Manifest &m, const JoinCounts &c, const Shard &shard)
{
	const char *by = m.key() == ManifestKey::Path ? "path" : "module_id";
	const std::string source = shownText(m.source());
	if (c.unjoinedDumps)
		std::fprintf(stderr,
		             "velqa-otp: lot: %llu %s no row of the manifest %s by %s; %s manifest "
		             "columns are empty\n",
		             static_cast<unsigned long long>(c.unjoinedDumps),
		             c.unjoinedDumps == 1 ? "dump joins" : "dumps join", source.c_str(), by,
		             c.unjoinedDumps == 1 ? "its" : "their");
	const std::string ofShard = shard.whole() ? "" : " of shard " + shard.text();
	if (c.unjoinedRows)
		std::fprintf(stderr, "velqa-otp: lot: %llu %s of the manifest %s %s no dump%s\n",
		             static_cast<unsigned long long>(c.unjoinedRows),
		             c.unjoinedRows == 1 ? "row" : "rows", source.c_str(),
		             c.unjoinedRows == 1 ? "joins" : "join", ofShard.c_str());
	if (c.rowsJoinedTwice)
		std::fprintf(stderr,
		             "velqa-otp: lot: %llu %s of the manifest %s %s more than one dump%s; "
		             "each of those dumps carries the row\n",
		             static_cast<unsigned long long>(c.rowsJoinedTwice),
		             c.rowsJoinedTwice == 1 ? "row" : "rows", source.c_str(),
		             c.rowsJoinedTwice == 1 ? "joins" : "join", ofShard.c_str());
}

// The rows in input order, written as their batches are judged; the workers' statistics
// merged at the end, with the module IDs, which are taken in input order so that every later
// holder of a repeated ID is named with its path. `origin` says which inputs they are
// of.
LotStats judgeLot(const LotOptions &o, unsigned jobs, const LotSettings &settings,
                  OutputTargets &targets, LotOutputs &out, PartialOrigin &origin)
{
	if (out.csv) {
		std::string header;
		appendCsvHeader(header, settings.manifest);
		out.csv->write(header);
	}
	origin.shard = o.shard.empty() ? Shard{} : parseShard(o.shard);
	LotInputs inputs(o.inputs, o.filesFrom, o.nul, &targets, { o.include, o.exclude },
	                 origin.shard);
	if (out.partial)
		inputs.digestKeys();
	LotStats ids(settings);
	std::uint64_t dumps = 0, failed = 0, unreadable = 0;
	// How many dumps joined each of the manifest's rows (0, 1, or 2 for more), and the dumps
	// that join none.
	std::vector<std::uint8_t> joined(settings.manifest ? settings.manifest->rows() : 0);
	JoinCounts joins;
	ProgressBar progress(o.progress && ::isatty(STDERR_FILENO), inputs.knownCount());
	const auto take = [&](const Batch &b) {
		std::array<std::uint64_t, kBatchSize> fetch;
		std::size_t ahead = 0;
		for (std::size_t i = 0; i < b.count; ++i)
			if (b.kept[i].id.hasId)
				fetch[ahead++] = b.kept[i].id.id;
		ids.prefetchModuleIds({ fetch.data(), ahead });
		for (std::size_t i = 0; i < b.count; ++i) {
			const Kept &k = b.kept[i];
			ids.addModuleId(k.id, k.path);
			if (k.provenance.joined()) {
				std::uint8_t &n = joined[k.provenance.row];
				n += n < 2;
			} else {
				joins.unjoinedDumps += settings.manifest != nullptr;
			}
			unreadable += !k.id.readable;
			failed += k.id.readable && !k.pass;
		}
		dumps += b.count;
		progress.show(dumps, progressNote(failed, unreadable));
	};
	Pipeline pipeline(inputs, settings, jobs, out.csv ? &*out.csv : nullptr,
	                  out.ndjson ? &*out.ndjson : nullptr, take);
	pipeline.run();
	// Every row is out: the files go on to the disk while the statistics are merged.
	for (OutputFile *f : { out.csv ? &*out.csv : nullptr, out.ndjson ? &*out.ndjson : nullptr })
		if (f)
			f->settle();
	progress.show(dumps, progressNote(failed, unreadable), true);
	origin.inputs = inputs.enumerated();
	if (settings.manifest) {
		joins.unjoinedRows = std::uint64_t(std::count(joined.begin(), joined.end(), 0));
		joins.rowsJoinedTwice = std::uint64_t(std::count(joined.begin(), joined.end(), 2));
		sayJoins(*settings.manifest, joins, origin.shard);
	}
	if (out.partial)
		origin.keysDigest = inputs.keysDigest();
	return pipeline.merged(std::move(ids));
}

// Memory freed goes back to the system rather than staying with the allocator for a reuse
// that may not come: the lot's peak is then the most it holds at once, not the sum of its
// phases. The allocator would otherwise raise its thresholds as large blocks (the partial's
// order of IDs, a report's text) are freed, and keep their pages.
void keepThresholdsFixed()
{
#if defined(__GLIBC__)
	::mallopt(M_TRIM_THRESHOLD, 128 * 1024); // its default, now fixed
#endif
}

// The threads' batches and aggregates are gone once the lot is judged, but their allocator
// arenas keep the pages; they go back before the outputs that are made whole in memory (the
// statistics, the report, the partial). The rows and the text need none of that room.
void giveBackFreedMemory()
{
#if defined(__GLIBC__)
	::malloc_trim(0);
#endif
}

// All the outputs or none: a failure of the last (a full disk) leaves the first as it was.
// The text goes to standard output when no file output took it.
void commitLot(const LotOptions &o, const LotStats &stats, LotOutputs &out)
{
	const auto file = [](std::optional<OutputFile> &f) { return f ? &*f : nullptr; };
	commitLotOutputs(stats,
	                 { file(out.csv), file(out.ndjson), file(out.stats), file(out.html),
	                   file(out.partial) },
	                 stdoutOutputs(o) == 0);
}

} // namespace

void commitLotOutputs(const LotStats &stats, const LotOutputFiles &files, bool text)
{
	if (files.stats)
		files.stats->write(lotStatsDocument(stats));
	if (files.html)
		files.html->write(htmlReport(stats));
	// Made while the rows go on to the disk, shown once every file is committed.
	const std::string t = text ? lotStatsText(stats) : std::string();
	commitOutputs({ files.csv, files.ndjson, files.stats, files.html, files.partial });
	std::fwrite(t.data(), 1, t.size(), stdout);
}

int lotExitStatus(const LotStats &stats)
{
	// With an acceptance gate the lot's decision is the exit status; without, its worst dump.
	if (const auto gate = judgeGate(stats))
		return gateExitStatus(*gate);
	if (stats.unreadable)
		return kExitBadInput;
	return stats.failed ? kExitFindings : kExitOk;
}

int runLot(const LotOptions &o)
{
	keepThresholdsFixed();
	OutputTargets targets;
	checkOptions(o, targets);
	const unsigned jobs = fitJobsToAddressSpace(
	        o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency()));
	LotSettings settings;
	settings.grid = parseGrid(o.grid);
	std::optional<Manifest> manifest;
	if (!o.manifest.empty()) {
		std::vector<std::string> names;
		for (const Column &c : rowColumns())
			names.push_back(c.name);
		manifest.emplace(readManifest(o.manifest, names, jobs));
		settings.manifest = &*manifest;
	}
	if (!o.groupBy.empty())
		settings.groupBy = parseGroupBy(o.groupBy, manifest ? manifest->columns()
		                                                    : std::vector<std::string>{});
	if (!o.limits.empty()) {
		settings.limits = readLimits(o.limits);
		checkAcceptance(LotStats(settings), o.limits);
	}

	const Retest retest = retestOption(o.retest, "lot");
	LotOutputs out(o);
	PartialOrigin origin;
	LotStats stats = judgeLot(o, jobs, settings, targets, out, origin);
	// The statistics hold what they need of the manifest; it goes while the rows are flushed.
	settings.manifest = nullptr;
	manifest.reset();
	if (out.stats || out.html || out.partial)
		giveBackFreedMemory();
	// No dump at all is no lot: the outputs that were there stay, as after any failure. A
	// shard that the hash left empty is a part of a lot all the same, and its outputs say so.
	if (origin.inputs == 0)
		throw ToolError("lot: no dumps in the inputs");
	if (out.partial) {
		stats.origins = { origin };
		writePartial(stats, [&](std::string_view b) { out.partial->write(b); });
	}
	stats.retest = retest;
	commitLot(o, stats, out);
	return lotExitStatus(stats);
}

} // namespace velqa::tools
