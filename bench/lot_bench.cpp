// velqa-otp lot against its floors and its peer, on generated lots (100,000 and 1,000,000 dumps
// unless told otherwise), and the lot's peak memory at each size. Prints the ratios on lines with
// the word "ratio".
//
// The floor is N threads of this program that open, read and close every file of the list and do
// nothing else; cat of the same files is a second, single-threaded floor. Warm: the page cache
// holds the lot. Cold: every file's pages are dropped (posix_fadvise DONTNEED, no root needed)
// before each run. The peer is bench/numpy_peer.py, the script a validation engineer would write,
// on N processes. Each timed run of the lot writes its CSV as a new file (the last run's removed
// and synced away beforehand, untimed); the same run over the last run's CSV is printed beside
// it, since freeing the replaced file is the filesystem's work, and at a million dumps over a
// gigabyte of it. The write floor is the CSV's size in bytes written from memory by one thread
// and committed as the lot commits its CSV: where the disk is slower than the lot's rows, it
// bounds the lot however fast the rows are made.
//
// report is timed merging the partials of the same dumps in 100 shards (lot --shard K/100
// --partial), --stats and --html written, against the statistics step of one run over them:
// every row added to one LotStats and the same outputs written, in this process, the rows made
// beforehand and not timed.
//
// With --group-by KEYS every run of the lot, its shards and the statistics step split the lot by
// those keys (`directory` gives a group per tray of 1,000 dumps: at 1,000,000 dumps more than the
// 256 kept apart, so the pooling is timed too), and the same ratios are printed. With
// --manifest STATIONS the lot has a manifest (path, station, time: a tray of 1,000 dumps from
// one of STATIONS stations, a day per 5,000 dumps), given to every run with --manifest, so that
// --group-by station and Cpk's days from its time column are timed too.
//
// The lots are made once, in-process, with the tool's own builder (buildDump): every dump from
// its own description with varied white balance, golden values, autofocus positions, lens
// shading and module ID, and about 3 % with a fault injected (bad flag, bad checksum, checksum
// bytes swapped, a dump cut short, a file that is no dump). They are kept in the given
// directory and reused while its stamp matches.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/file_io.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_manifest.h"
#include "tools/velqa-otp/lot_report.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char *kStamp = "lot-v2";

// splitmix64: the same lot on every machine.
class Random {
public:
	explicit Random(std::uint64_t seed) : s_(seed) {}
	std::uint64_t next()
	{
		std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	double uniform() { return double(next() >> 11) / double(1ull << 53); }
	// Roughly normal: the sum of four uniforms, scaled to the given spread.
	double around(double mean, double spread)
	{
		return mean + spread * (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7;
	}
	bool chance(double p) { return uniform() < p; }

private:
	std::uint64_t s_;
};

json describe(std::size_t k)
{
	Random r(k);
	const int golden[3] = { r.chance(0.003) ? 545 : 530, 600, 1024 };
	auto code = [&](int g, double spread) {
		return std::clamp(int(std::lround(r.around(g, g * spread))), 0, 65535);
	};
	const std::size_t id = r.chance(0.001) && k > 0 ? k - 1 : k;
	json ids = json::array();
	for (int b = 7; b >= 0; --b)
		ids.push_back((id >> (8 * b)) & 0xff);
	const int infinity = int(std::lround(r.around(180, 20)));
	json d = {
		{ "module_info",
		  { { "mid", 7 },
		    { "pname", "VQ" },
		    { "version", 18 },
		    { "date", { 26, 11, 4 } },
		    { "id", ids } } },
		{ "white_balance",
		  { { "module",
		      { { "rg", code(golden[0], 0.05) },
		        { "bg", code(golden[1], 0.05) },
		        { "gbgr", code(golden[2], 0.01) } } },
		    { "golden",
		      { { "rg", golden[0] }, { "bg", golden[1] }, { "gbgr", golden[2] } } } } },
		{ "autofocus",
		  { { "infinity", infinity },
		    { "macro", infinity + int(std::lround(r.around(440, 60))) },
		    { "starting", int(std::lround(r.around(120, 10))) } } },
		{ "lens_shading",
		  { { "vignetting",
		      { { "centre", r.around(1024, 20) },
		        { "corner", r.around(2600, 120) },
		        { "plane_scale",
		          { 1.0, r.around(0.96, 0.01), r.around(0.97, 0.01),
		            r.around(1.06, 0.01) } },
		        { "offset", { r.around(0, 0.3), r.around(0, 0.25) } } } } } },
		{ "pdaf",
		  { { "headers", { 256, 17, 13 } },
		    { "table", { { "start", k % 1000 }, { "step", 10 } } } } },
		{ "dual_camera_first", { { "start", k % 256 }, { "step", 1 } } },
		{ "dual_camera_second", { { "start", 255 }, { "step", -1 } } },
	};
	if (r.chance(0.025)) {
		const char *blocks[] = { "module_info", "white_balance",
			                 "autofocus",   "lens_shading",
			                 "pdaf",        "dual_camera_first",
			                 "aec",         "dual_camera_second" };
		const char *faults[] = { "bad_flag", "bad_checksum", "swapped_checksum" };
		d["faults"] = { { blocks[r.next() % 8], faults[r.next() % 3] } };
	}
	if (r.chance(0.002))
		d["truncate_to"] = 4000; // the second dual-camera block is cut
	return d;
}

fs::path dumpPath(const fs::path &dir, std::size_t k)
{
	char name[64];
	std::snprintf(name, sizeof(name), "tray%03zu/m%06zu.bin", k / 1000, k);
	return dir / name;
}

void generate(const fs::path &dir, std::size_t count)
{
	// A lot of this version with at least as many dumps serves as it is.
	const fs::path stamp = dir / "stamp";
	std::ifstream in(stamp);
	std::string version;
	std::size_t have = 0;
	in >> version >> have;
	if (version == kStamp && have >= count)
		return;
	const std::string want = std::string(kStamp) + " " + std::to_string(count);
	std::printf("generating %zu dumps in %s\n", count, dir.c_str());
	std::fflush(stdout);
	const auto start = std::chrono::steady_clock::now();
	fs::remove_all(dir);
	// A tray of 1,000 dumps at a time on every core; each dump depends on its number alone.
	constexpr std::size_t kTray = 1000;
	std::atomic<std::size_t> nextTray{ 0 };
	auto work = [&] {
		for (std::size_t t; (t = nextTray.fetch_add(1)) * kTray < count;) {
			fs::create_directories(dumpPath(dir, t * kTray).parent_path());
			for (std::size_t k = t * kTray; k < std::min(count, (t + 1) * kTray); ++k) {
				std::ofstream out(dumpPath(dir, k), std::ios::binary);
				if (k % 997 == 500) {
					out << "not a dump: a note left among the dumps\n";
					continue;
				}
				const std::vector<std::uint8_t> dump =
				        velqa::tools::buildDump(describe(k));
				out.write(reinterpret_cast<const char *>(dump.data()),
				          std::streamsize(dump.size()));
			}
		}
	};
	std::vector<std::thread> pool;
	for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
		pool.emplace_back(work);
	for (std::thread &t : pool)
		t.join();
	std::ofstream(stamp) << want << "\n";
	std::printf(
	        "generated in %.1f s\n",
	        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The first `count` dumps, NUL-separated, for lot --files-from and for xargs -0 cat.
fs::path writeList(const fs::path &dir, std::size_t count)
{
	const fs::path list = dir / ("list-" + std::to_string(count));
	std::ofstream out(list, std::ios::binary);
	for (std::size_t k = 0; k < count; ++k)
		out << dumpPath(dir, k).string() << '\0';
	return list;
}

// The lot's manifest for `count` dumps listed as writeList lists them, its stations by tray.
fs::path writeManifest(const fs::path &dir, std::size_t count, int stations)
{
	const fs::path manifest = dir / ("manifest-" + std::to_string(count) + ".csv");
	std::ofstream out(manifest, std::ios::binary);
	out << "path,station,time\r\n";
	for (std::size_t k = 0; k < count; ++k) {
		char time[32];
		std::snprintf(time, sizeof(time), "2026-11-%02zuT08:%02zu:00+08:00",
		              1 + k / 5000 % 28, k / 100 % 60);
		out << dumpPath(dir, k).string() << ",st" << (k / 1000 % std::size_t(stations)) << ','
		    << time << "\r\n";
	}
	return manifest;
}

struct Run {
	double seconds;
	long peakKb;
	int status;
};

Run run(std::vector<std::string> argv, const fs::path &input, bool quiet = false)
{
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	if (quiet)
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	const auto start = std::chrono::steady_clock::now();
	pid_t pid = 0;
	const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	if (rc != 0) {
		std::fprintf(stderr, "cannot start %s: %s\n", cargv[0], std::strerror(rc));
		return { 0, 0, -1 };
	}
	int status = 0;
	rusage usage{};
	wait4(pid, &status, 0, &usage);
	const double seconds =
	        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	return { seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 };
}

// The fastest of `reps` runs, with the largest peak; `before` (untimed) before each.
Run best(const std::vector<std::string> &argv, const fs::path &input, int reps,
         const std::function<void()> &before = {})
{
	Run b{ 1e9, 0, 0 };
	for (int i = 0; i < reps; ++i) {
		if (before)
			before();
		const Run r = run(argv, input);
		b.seconds = std::min(b.seconds, r.seconds);
		b.peakKb = std::max(b.peakKb, r.peakKb);
		b.status = r.status;
	}
	return b;
}

// The first `count` dumps of the lot. The paths are made as they are needed: the children this
// program spawns share its memory until they exec, so its own peak would count as theirs.
struct Lot {
	fs::path dir;
	std::size_t count;
};

// N threads that open, read and close every file of the lot, and nothing else.
double readFloor(const Lot &lot, unsigned threads)
{
	std::atomic<std::size_t> next{ 0 };
	auto work = [&] {
		char buffer[16384];
		for (std::size_t i;
		     (i = next.fetch_add(1, std::memory_order_relaxed)) < lot.count;) {
			const int fd = ::open(dumpPath(lot.dir, i).c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0)
				continue;
			while (::read(fd, buffer, sizeof(buffer)) > 0) {
			}
			::close(fd);
		}
	};
	const auto start = std::chrono::steady_clock::now();
	std::vector<std::thread> pool;
	for (unsigned t = 0; t < threads; ++t)
		pool.emplace_back(work);
	for (std::thread &t : pool)
		t.join();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bestFloor(const Lot &lot, unsigned threads, int reps, void (*before)(const Lot &))
{
	double b = 1e9;
	for (int i = 0; i < reps; ++i) {
		before(lot);
		b = std::min(b, readFloor(lot, threads));
	}
	return b;
}

void keepCache(const Lot &)
{
}

// The write floor: `bytes` bytes (the first megabyte of `csv`, over and over) written from
// memory by one thread to a new file beside it and committed, the way the lot commits its CSV.
// However fast the lot makes its rows, storing them takes this disk as long.
double writeFloor(const fs::path &csv, std::uintmax_t bytes)
{
	std::string chunk(std::size_t{ 1 } << 20, '\0');
	{
		std::ifstream in(csv, std::ios::binary);
		in.read(chunk.data(), std::streamsize(chunk.size()));
		chunk.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 1)));
	}
	const fs::path path = csv.string() + ".floor";
	const auto start = std::chrono::steady_clock::now();
	{
		velqa::tools::OutputFile out(path.string());
		for (std::uintmax_t left = bytes; left > 0;) {
			const std::size_t n =
			        std::size_t(std::min<std::uintmax_t>(left, chunk.size()));
			out.write(std::string_view(chunk).substr(0, n));
			left -= n;
		}
		out.commit();
	}
	const double seconds =
	        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	fs::remove(path);
	::sync();
	return seconds;
}

// Drops the page cache of every file (the files are clean: they were synced once made).
void dropCache(const Lot &lot)
{
	for (std::size_t k = 0; k < lot.count; ++k) {
		const int fd = ::open(dumpPath(lot.dir, k).c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
		::close(fd);
	}
}

// The statistics step of one run over the lot: rows made a chunk at a time (not timed), then
// added to the statistics (timed), and the text, --stats and --html written (timed).
double statisticsStep(const Lot &lot, const std::string &groupBy, const fs::path &manifestPath)
{
	using namespace velqa::tools;
	LotSettings settings;
	std::optional<Manifest> manifest;
	if (!manifestPath.empty()) {
		std::vector<std::string> names;
		for (const Column &c : rowColumns())
			names.push_back(c.name);
		manifest.emplace(readManifest(manifestPath.string(), names));
		settings.manifest = &*manifest;
	}
	if (!groupBy.empty())
		settings.groupBy =
		        parseGroupBy(groupBy, manifest ? manifest->columns() : std::vector<std::string>{});
	LotStats stats(settings);
	std::vector<ModuleRow> rows(4096);
	std::vector<std::uint8_t> buffer;
	double seconds = 0;
	for (std::size_t first = 0; first < lot.count; first += rows.size()) {
		const std::size_t n = std::min(rows.size(), lot.count - first);
		for (std::size_t i = 0; i < n; ++i) {
			rows[i].index = first + i + 1;
			rows[i].path = dumpPath(lot.dir, first + i).string();
			evaluateFile(buffer, settings, rows[i]);
			joinManifest(settings.manifest, rows[i].path, rows[i]);
		}
		const auto start = std::chrono::steady_clock::now();
		for (std::size_t i = 0; i < n; ++i)
			stats.add(rows[i]);
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
		                   .count();
	}
	const auto start = std::chrono::steady_clock::now();
	const std::size_t bytes = lotStatsText(stats).size() + lotStatsDocument(stats).size() +
	                          htmlReport(stats).size();
	seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	return bytes ? seconds : 0;
}

// A Python with numpy for the peer: the one on PATH, else the system's.
std::string numpyPython()
{
	for (const char *candidate : { "python3", "/usr/bin/python3" }) {
		const Run r = run({ candidate, "-c", "import numpy" }, "/dev/null", true);
		if (r.status == 0)
			return candidate;
	}
	return "";
}

std::vector<std::size_t> parseSizes(const char *text)
{
	std::vector<std::size_t> sizes;
	for (const char *p = text; *p;) {
		char *end = nullptr;
		sizes.push_back(std::strtoull(p, &end, 10));
		p = *end == ',' ? end + 1 : end;
	}
	return sizes;
}

} // namespace

int main(int argc, char **argv)
{
	fs::path dir = VELQA_BENCH_LOT_DIR;
	std::string otp = VELQA_OTP_BIN;
	std::vector<std::size_t> sizes = { 100000, 1000000 };
	const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
	unsigned jobs = std::min(15u, cores);
	int reps = 3;
	std::size_t generateOnly = 0;
	std::string groupBy;
	int stations = 0;
	for (int i = 1; i + 1 < argc; i += 2) {
		const std::string opt = argv[i];
		if (opt == "--dir")
			dir = argv[i + 1];
		else if (opt == "--sizes")
			sizes = parseSizes(argv[i + 1]);
		else if (opt == "--jobs")
			jobs = unsigned(std::atoi(argv[i + 1]));
		else if (opt == "--reps")
			reps = std::atoi(argv[i + 1]);
		else if (opt == "--otp")
			otp = argv[i + 1];
		else if (opt == "--group-by")
			groupBy = argv[i + 1];
		else if (opt == "--manifest")
			stations = std::atoi(argv[i + 1]);
		else if (opt == "--generate")
			generateOnly = std::strtoull(argv[i + 1], nullptr, 10);
	}
	if (sizes.empty() || reps < 1 || jobs < 1 || stations < 0) {
		std::fprintf(stderr, "usage: velqa_lot_bench [--dir DIR] [--sizes 100000,1000000] "
		                     "[--jobs N] [--reps N] [--otp PATH] [--group-by KEYS] "
		                     "[--manifest STATIONS] "
		                     "[--generate N]\n");
		return 2;
	}
	// The lot alone, for other benchmarks and tests: its first N dumps and their list.
	if (generateOnly > 0) {
		generate(dir, generateOnly);
		std::printf("%s\n", writeList(dir, generateOnly).c_str());
		return 0;
	}
	std::sort(sizes.begin(), sizes.end());
	generate(dir, sizes.back());
	::sync(); // clean pages, so that dropping them makes the cache cold
	const unsigned fewJobs = std::min(4u, jobs);
	const std::string python = numpyPython();

	std::printf("lot benchmark: %u jobs (and %u for the speed-up) on %u cores, best of %d "
	            "runs%s%s%s\n",
	            jobs, fewJobs, cores, reps, groupBy.empty() ? "" : ", --group-by ",
	            groupBy.c_str(), stations ? ", a manifest of stations and days" : "");
	std::vector<long> peaks;
	for (std::size_t n : sizes) {
		const fs::path list = writeList(dir, n);
		const fs::path manifest = stations ? writeManifest(dir, n, stations) : fs::path();
		const Lot lot{ dir, n };
		const std::string csvOut = (dir / "bench-out.csv").string();
		auto lotCsv = [&](unsigned j) {
			std::vector<std::string> args = { otp,      "lot",    "--files-from", "-",
				                          "--null", "--jobs", std::to_string(j) };
			if (!manifest.empty())
				args.insert(args.end(), { "--manifest", manifest.string() });
			if (!groupBy.empty())
				args.insert(args.end(), { "--group-by", groupBy });
			args.insert(args.end(), { "--csv", csvOut });
			return args;
		};
		const std::vector<std::string> cat = { "xargs", "-0", "cat" };
		std::vector<std::string> summary = lotCsv(jobs);
		summary.resize(summary.size() - 2);
		summary.push_back("--summary");

		run(cat, list); // warms the page cache
		const Run catRun = best(cat, list, reps);
		const double floorWarm = bestFloor(lot, jobs, reps, keepCache);
		const double floorFew = bestFloor(lot, fewJobs, reps, keepCache);
		// Every timed run writes its CSV anew: the last run's is removed and its blocks freed
		// beforehand (sync), so that no run pays for the filesystem freeing another's.
		// Replacing it is timed apart.
		const auto fresh = [&] {
			if (fs::remove(csvOut))
				::sync();
		};
		const Run rows = best(lotCsv(jobs), list, reps, fresh);
		const std::uintmax_t csvBytes = fs::exists(csvOut) ? fs::file_size(csvOut) : 0;
		double floorWrite = 1e9;
		for (int i = 0; i < reps && csvBytes > 0; ++i)
			floorWrite = std::min(floorWrite, writeFloor(csvOut, csvBytes));
		const Run replacing = best(lotCsv(jobs), list, reps);
		const Run rowsFew = best(lotCsv(fewJobs), list, reps, fresh);
		const Run stats = best(summary, list, reps);
		const Run one = best(lotCsv(1), list, reps, fresh);
		const double floorCold = bestFloor(lot, jobs, reps, dropCache);
		const Run rowsCold = best(lotCsv(jobs), list, reps, [&] {
			dropCache(lot);
			fresh();
		});
		// Every output at once, for the peak memory: rows both ways, the statistics, the
		// report and the partial.
		std::vector<std::string> everyOutput = lotCsv(jobs);
		const std::string outputs[] = { "--ndjson", "--stats", "--html", "--partial" };
		for (const std::string &o : outputs)
			everyOutput.insert(everyOutput.end(),
			                   { o, (dir / ("bench-out" + o.substr(1))).string() });
		const Run all = run(everyOutput, list);
		for (const std::string &o : outputs)
			fs::remove(dir / ("bench-out" + o.substr(1)));
		dropCache(lot);
		run(cat, list); // warm again, for the peer
		Run peer{ 0, 0, -1 };
		if (!python.empty())
			peer = best(
			        { python, VELQA_NUMPY_PEER, list.string(), std::to_string(jobs) },
			        "/dev/null", reps);
		fs::remove(csvOut);
		for (const Run &r : { rows, replacing, rowsFew, stats, one, rowsCold, all })
			if (r.status < 0 || r.status > 2) {
				std::fprintf(stderr, "a run of the lot failed (status %d)\n",
				             r.status);
				return 1;
			}
		if (catRun.status != 0) {
			std::fprintf(stderr, "cat of the lot failed (status %d)\n", catRun.status);
			return 1;
		}

		std::printf("%zu dumps, warm: floor %.3f s (%u threads), %.3f s (%u); cat %.3f s; "
		            "lot --csv %.3f s (%u jobs), %.3f s (%u), peak %.1f MB; lot --csv over "
		            "the last run's CSV %.3f s; lot --summary %.3f s, peak %.1f MB\n",
		            n, floorWarm, jobs, floorFew, fewJobs, catRun.seconds, rows.seconds,
		            jobs, rowsFew.seconds, fewJobs, double(rows.peakKb) / 1024,
		            replacing.seconds, stats.seconds, double(stats.peakKb) / 1024);
		std::printf("%zu dumps, cold: floor %.3f s, lot --csv %.3f s (%u jobs)\n", n,
		            floorCold, rowsCold.seconds, jobs);
		std::printf(
		        "ratio lot --csv / read floor, %u jobs, warm, %zu dumps: %.2f (target at "
		        "most 2)\n",
		        jobs, n, rows.seconds / floorWarm);
		std::printf(
		        "ratio lot --csv / read floor, %u jobs, cold, %zu dumps: %.2f (target at "
		        "most 1.2)\n",
		        jobs, n, rowsCold.seconds / floorCold);
		if (csvBytes > 0)
			std::printf(
			        "ratio lot --csv / write floor, warm, %zu dumps: %.2f (the CSV's "
			        "%.0f MB written by one thread and committed in %.3f s, for "
			        "scale)\n",
			        n, rows.seconds / floorWrite, double(csvBytes) / (1 << 20),
			        floorWrite);
		const double lotSpeedUp = rowsFew.seconds / rows.seconds;
		const double floorSpeedUp = floorFew / floorWarm;
		std::printf(
		        "ratio speed-up %u to %u jobs, lot / floor, %zu dumps: %.2f (lot %.2f x, "
		        "floor %.2f x; target at least 0.8)\n",
		        fewJobs, jobs, n, lotSpeedUp / floorSpeedUp, lotSpeedUp, floorSpeedUp);
		if (peer.status == 0)
			std::printf("ratio numpy peer / lot --csv, %u processes, %zu dumps: %.2f "
			            "(target at least 2)\n",
			            jobs, n, peer.seconds / rows.seconds);
		else
			std::printf("numpy peer: not measured (%s)\n",
			            python.empty() ? "no Python with numpy here"
			                           : "its run failed");
		// report of the lot's 100 shards against the statistics step of one run.
		constexpr int kShards = 100;
		std::vector<std::string> reportArgs = {
			otp,       "report",
			"--stats", (dir / "bench-report.json").string(),
			"--html",  (dir / "bench-report.html").string()
		};
		for (int k = 1; k <= kShards; ++k) {
			reportArgs.push_back(
			        (dir / ("bench-partial-" + std::to_string(k))).string());
			std::vector<std::string> shard = summary;
			shard.insert(shard.end(),
			             { "--shard", std::to_string(k) + "/" + std::to_string(kShards),
			               "--partial", reportArgs.back() });
			const Run r = run(shard, list, !manifest.empty()); // (each names the rows of other shards)
			if (r.status < 0 || r.status > 2) {
				std::fprintf(stderr, "a shard of the lot failed (status %d)\n",
				             r.status);
				return 1;
			}
		}
		const Run report = best(reportArgs, "/dev/null", reps);
		double step = 1e9;
		for (int i = 0; i < reps; ++i)
			step = std::min(step, statisticsStep(lot, groupBy, manifest));
		for (std::size_t k = 6; k < reportArgs.size(); ++k)
			fs::remove(reportArgs[k]);
		fs::remove(dir / "bench-report.json");
		fs::remove(dir / "bench-report.html");
		if (report.status < 0 || report.status > 2) {
			std::fprintf(stderr, "report of the shards failed (status %d)\n",
			             report.status);
			return 1;
		}
		std::printf("ratio report of %d partials / statistics step of one run, %zu dumps: "
		            "%.2f (report %.3f s, peak %.1f MB; statistics step %.3f s)\n",
		            kShards, n, report.seconds / step, report.seconds,
		            double(report.peakKb) / 1024, step);
		std::printf("ratio lot --csv / cat, %zu dumps: %.2f\n", n,
		            rows.seconds / catRun.seconds);
		std::printf("ratio lot --summary / cat, %zu dumps: %.2f\n", n,
		            stats.seconds / catRun.seconds);
		std::printf(
		        "ratio lot --jobs 1 --csv / cat, %zu dumps: %.2f (one thread, for scale)\n",
		        n, one.seconds / catRun.seconds);
		std::printf("%zu dumps, every output (--csv --ndjson --stats --html --partial), %u "
		            "jobs: %.3f s, peak %.1f MB (target below 64 MB)\n",
		            n, jobs, all.seconds, double(all.peakKb) / 1024);
		peaks.push_back(std::max({ rows.peakKb, stats.peakKb, all.peakKb }));
	}
	std::printf("ratio peak memory, %zu dumps / %zu dumps: %.2f (%.1f MB / %.1f MB; target "
	            "below 64 MB)\n",
	            sizes.back(), sizes.front(), double(peaks.back()) / double(peaks.front()),
	            double(peaks.back()) / 1024, double(peaks.front()) / 1024);

	// inspect --json streams as well: its peak at 2,000 and 20,000 dumps on the command line.
	std::vector<long> inspectPeaks;
	const std::size_t inspectSizes[2] = { std::min<std::size_t>(2000, sizes.back()),
		                              std::min<std::size_t>(20000, sizes.back()) };
	for (std::size_t n : inspectSizes) {
		std::vector<std::string> args = { otp, "inspect", "--json" };
		for (std::size_t k = 0; k < n; ++k)
			args.push_back(dumpPath(dir, k).string());
		const Run r = run(args, "/dev/null");
		if (r.status < 0) {
			std::printf(
			        "inspect --json: not measured (%zu paths do not fit a command line "
			        "here)\n",
			        n);
			return 0;
		}
		inspectPeaks.push_back(r.peakKb);
	}
	std::printf("ratio inspect --json peak memory, %zu dumps / %zu dumps: %.2f (%.1f MB / "
	            "%.1f MB)\n",
	            inspectSizes[1], inspectSizes[0],
	            double(inspectPeaks[1]) / double(inspectPeaks[0]),
	            double(inspectPeaks[1]) / 1024, double(inspectPeaks[0]) / 1024);
	return 0;
}
