// velqa-otp lot against its floor, cat of the same files, on generated lots of 10,000 and
// 100,000 dumps (page cache warm for both), and the lot's peak memory at each size. Prints the
// ratios on lines with the word "ratio".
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/velqa-otp/build_dump.h"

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
	for (std::size_t k = 0; k < count; ++k) {
		if (k % 1000 == 0)
			fs::create_directories(dumpPath(dir, k).parent_path());
		std::ofstream out(dumpPath(dir, k), std::ios::binary);
		if (k % 997 == 500) {
			out << "not a dump: a note left among the dumps\n";
			continue;
		}
		const std::vector<std::uint8_t> dump = velqa::tools::buildDump(describe(k));
		out.write(reinterpret_cast<const char *>(dump.data()),
		          std::streamsize(dump.size()));
	}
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

struct Run {
	double seconds;
	long peakKb;
	int status;
};

Run run(std::vector<std::string> argv, const fs::path &input)
{
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

// The fastest of `reps` runs, with the largest peak.
Run best(const std::vector<std::string> &argv, const fs::path &input, int reps)
{
	Run b{ 1e9, 0, 0 };
	for (int i = 0; i < reps; ++i) {
		const Run r = run(argv, input);
		b.seconds = std::min(b.seconds, r.seconds);
		b.peakKb = std::max(b.peakKb, r.peakKb);
		b.status = r.status;
	}
	return b;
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
	std::vector<std::size_t> sizes = { 10000, 100000 };
	unsigned jobs = std::max(4u, std::min(8u, std::thread::hardware_concurrency()));
	int reps = 3;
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
	}
	if (sizes.empty() || reps < 1) {
		std::fprintf(stderr, "usage: velqa_lot_bench [--dir DIR] [--sizes 10000,100000] "
		                     "[--jobs N] [--reps N] [--otp PATH]\n");
		return 2;
	}
	std::sort(sizes.begin(), sizes.end());
	generate(dir, sizes.back());

	std::printf("lot benchmark: %u jobs on %u cores, best of %d runs, page cache warm\n", jobs,
	            std::thread::hardware_concurrency(), reps);
	std::vector<long> peaks;
	for (std::size_t n : sizes) {
		const fs::path list = writeList(dir, n);
		const std::vector<std::string> cat = { "xargs", "-0", "cat" };
		const std::vector<std::string> csv = {
			otp,        "lot",    "--files-from",       "-",
			"--null",   "--jobs", std::to_string(jobs), "--csv",
			"/dev/null"
		};
		std::vector<std::string> summary = csv;
		summary.resize(summary.size() - 2);
		summary.push_back("--summary");

		std::vector<std::string> single = csv;
		single[6] = "1";

		run(cat, list); // warms the page cache
		const Run floor = best(cat, list, reps);
		const Run rows = best(csv, list, reps);
		const Run stats = best(summary, list, reps);
		const Run one = best(single, list, reps);
		if (floor.status != 0 || rows.status < 0 || rows.status > 2 || stats.status < 0 ||
		    stats.status > 2) {
			std::fprintf(stderr,
			             "a run failed: cat %d, lot --csv %d, lot --summary %d\n",
			             floor.status, rows.status, stats.status);
			return 1;
		}
		std::printf("%zu dumps: cat %.3f s; lot --csv %.3f s, peak %.1f MB; lot --summary "
		            "%.3f s, peak %.1f MB\n",
		            n, floor.seconds, rows.seconds, double(rows.peakKb) / 1024,
		            stats.seconds, double(stats.peakKb) / 1024);
		std::printf("ratio lot --csv / cat, %zu dumps: %.2f (target at most 1.5)\n", n,
		            rows.seconds / floor.seconds);
		std::printf("ratio lot --summary / cat, %zu dumps: %.2f\n", n,
		            stats.seconds / floor.seconds);
		std::printf(
		        "ratio lot --jobs 1 --csv / cat, %zu dumps: %.2f (one thread, for scale)\n",
		        n, one.seconds / floor.seconds);
		peaks.push_back(std::max(rows.peakKb, stats.peakKb));
	}
	std::printf("ratio peak memory, %zu dumps / %zu dumps: %.2f (%.1f MB / %.1f MB; target "
	            "flat, below 64 MB)\n",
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
