// The calibration pass against its floor: what it must at least cost to read the image once and
// write the bytes the pass writes. Prints the ratios on lines with the word "ratio".

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/dual_paths.h"
#include "host/record_ranges.h"
#include "otp/block_check.h"
#include "otp/pass.h"
#include "tools/common/dump_image.h"
#include "tools/common/input_kind.h"

namespace {

namespace fs = std::filesystem;
using velqa::otp::BlockId;

std::vector<std::uint8_t> sampleImage()
{
	return velqa::tools::imageFromDump(velqa::tools::readDump(VELQA_SAMPLE_DUMP));
}

// Takes the line liblog has already formatted and drops it, so the logged pass pays for filtering
// and formatting but not for any output.
void quietLogger(const struct __android_logger_data *, const char *)
{
}

// Runs in a scratch directory, with or without the device's data directories.
class Scratch {
public:
	// The working directory belongs to the whole process, so it is saved first and put back by the
	// destructor. Relative paths opened while the object lives land in the scratch directory.
	explicit Scratch(bool deviceDirs) : previous_(fs::current_path())
	{
		// mkdtemp replaces the X's in place and so needs a writable string. path_ keeps its own
		// copy of the result, because pattern ends with the constructor.
		std::string pattern = (fs::temp_directory_path() / "velqa-bench-XXXXXX").string();
		path_ = mkdtemp(pattern.data());
		fs::current_path(path_);
		if (deviceDirs) {
			fs::create_directories("data/misc/pairvu");
			fs::create_directories("data/misc/camera");
		}
	}
	~Scratch()
	{
		// Leave the directory before deleting it, or the process would be left in one that no
		// longer exists.
		fs::current_path(previous_);
		fs::remove_all(path_);
	}

private:
	fs::path previous_, path_;
};

// The one switch sets two conditions together: filtered means no device directories and a silent
// log, unfiltered means both directories exist and every priority passes.
void runPass(benchmark::State &state, bool filtered)
{
	std::vector<std::uint8_t> image = sampleImage();
	auto ctrl = std::make_unique<e_ctrl>();
	// ctrl only points into image, so image must outlive the loop and must not be resized.
	ctrl->buffer = image.data();
	ctrl->buffer_size = std::int32_t(image.size());
	velqa::otp::ItemFlags flags;
	Scratch scratch(!filtered);
	// Logger and minimum priority are process-wide and outlast a benchmark, so each benchmark that
	// logs sets both for itself.
	__android_log_set_logger(quietLogger);
	__android_log_set_minimum_priority(filtered ? ANDROID_LOG_SILENT : ANDROID_LOG_VERBOSE);
	for (auto _ : state) {
		velqa::otp::formatCalibrationData(ctrl.get(), flags);
		benchmark::ClobberMemory();
	}
	// A rejected block would make the pass do less work and its time meaningless, so the run is
	// marked as an error.
	if (!flags.has_lsc || !flags.has_dpc)
		state.SkipWithError("the sample's blocks were not accepted");
}

void BM_PassLogged(benchmark::State &state)
{
	runPass(state, false);
}

void BM_PassFiltered(benchmark::State &state)
{
	runPass(state, true);
}

// Reading the 3760 image bytes once and writing what the pass writes.
void BM_PassFloor(benchmark::State &state)
{
	std::vector<std::uint8_t> image = sampleImage();
	std::vector<std::uint8_t> copy(image.size());
	auto ctrl = std::make_unique<e_ctrl>();
	auto *record = reinterpret_cast<std::uint8_t *>(ctrl.get());
	for (auto _ : state) {
		// kImageSize is 3761, so this copies 3760 bytes.
		std::memcpy(copy.data(), image.data(), velqa::otp::kImageSize - 1);
		for (const velqa::host::RecordRange &r : velqa::host::kPassWrites)
			std::memset(record + r.begin, 0, r.end - r.begin);
		// Without these barriers the compiler could drop the copy and the memsets, since nothing
		// reads their results.
		benchmark::DoNotOptimize(copy.data());
		benchmark::DoNotOptimize(record);
		benchmark::ClobberMemory();
	}
}

// What the filtered pass cannot avoid beyond the floor: the dual-camera section's three
// opens, which fail in the kernel when the directories are absent.
void BM_FailedOpens(benchmark::State &state)
{
	// O_CREAT makes a file but not its parent directories, so without them the opens return -1 and
	// leave no descriptor to close.
	Scratch scratch(false);
	const auto &paths = velqa::host::kDualCamPaths;
	for (auto _ : state)
		for (const char *path : { paths.firstData, paths.flag, paths.secondData })
			benchmark::DoNotOptimize(open(path, O_RDWR | O_CREAT, 0777));
}

// The 31 lines of a pass over a valid image, each refused by liblog's minimum priority.
void BM_FilteredLogCalls(benchmark::State &state)
{
	__android_log_set_logger(quietLogger);
	__android_log_set_minimum_priority(ANDROID_LOG_SILENT);
	for (auto _ : state)
		for (int i = 0; i < 31; ++i)
			benchmark::DoNotOptimize(
			        __android_log_print(ANDROID_LOG_INFO, nullptr, "%s:E\n", "velqa"));
}

// Times the check of one block, lens shading, so that BM_PlainSum over that block's data bytes can
// serve as its floor.
void BM_BlockCheck(benchmark::State &state)
{
	std::vector<std::uint8_t> image = sampleImage();
	e_ctrl ctrl{};
	ctrl.buffer = image.data();
	ctrl.buffer_size = std::int32_t(image.size());
	__android_log_set_logger(quietLogger);
	__android_log_set_minimum_priority(ANDROID_LOG_SILENT);
	for (auto _ : state)
		benchmark::DoNotOptimize(velqa::otp::fetchBlock(ctrl, BlockId::LensShading));
}

// A plain byte sum over the same bytes.
void BM_PlainSum(benchmark::State &state)
{
	std::vector<std::uint8_t> image = sampleImage();
	const velqa::otp::Block &b = velqa::otp::block(BlockId::LensShading);
	for (auto _ : state) {
		const std::uint8_t *data = image.data() + b.dataOffset;
		// Hides the pointer from the optimizer, which could otherwise compute the sum once and
		// move it out of the timed loop.
		benchmark::DoNotOptimize(data);
		std::uint32_t sum = 0;
		for (std::int32_t i = 0; i < b.length; ++i)
			sum += data[i];
		benchmark::DoNotOptimize(sum);
	}
}

// Each benchmark is registered under its function's name, and main looks the times up by those
// strings, so a rename must be made in both places.
BENCHMARK(BM_PassLogged);
BENCHMARK(BM_PassFiltered);
BENCHMARK(BM_PassFloor);
BENCHMARK(BM_FailedOpens);
BENCHMARK(BM_FilteredLogCalls);
BENCHMARK(BM_BlockCheck);
BENCHMARK(BM_PlainSum);

class Recorder : public benchmark::ConsoleReporter {
public:
	Recorder() : ConsoleReporter(OO_None) {}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		// With repetitions, each single run overwrites the last and the median, reported after
		// them, replaces them all. Times are in the benchmark's own unit, so ratios hold only
		// while all share one.
		for (const Run &run : runs)
			if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
				times[run.run_name.function_name] = run.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}
	std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	Recorder recorder;
	benchmark::RunSpecifiedBenchmarks(&recorder);
	benchmark::Shutdown();

	auto ratio = [&](const char *what, const char *a, const char *b) {
		// A benchmark left out by --benchmark_filter has no entry, and its ratio is skipped. count
		// comes first because operator[] would insert a zero.
		if (recorder.times.count(a) && recorder.times.count(b) && recorder.times[b] > 0)
			std::printf("ratio %s: %.2f\n", what,
			            recorder.times[a] / recorder.times[b]);
	};
	ratio("filtered pass / floor", "BM_PassFiltered", "BM_PassFloor");
	ratio("logged pass / floor", "BM_PassLogged", "BM_PassFloor");
	ratio("block check / plain sum", "BM_BlockCheck", "BM_PlainSum");
	// The subtraction works because one iteration of each stands for one pass: three opens, 31 log
	// calls. With times of 1000, 600 and 200 over a floor of 50, it gives 200 / 50 = 4.
	if (recorder.times.count("BM_FailedOpens") && recorder.times.count("BM_FilteredLogCalls"))
		std::printf("ratio filtered pass without its failed opens and refused log calls / "
		            "floor: %.2f\n",
		            (recorder.times["BM_PassFiltered"] - recorder.times["BM_FailedOpens"] -
		             recorder.times["BM_FilteredLogCalls"]) /
		                    recorder.times["BM_PassFloor"]);
	return 0;
}
