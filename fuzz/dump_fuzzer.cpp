// Fuzzes the dump readers of `velqa-otp`: the bounded file reader, the image the read map
// takes from a dump, the field-by-field decoding and the checks of `check` on both grids, with
// the text the JSON output carries. The input is a dump, handed to the reader as a file.
// Every run checks that no finding carries a NaN or an infinity and that the JSON text of the
// findings and of the product name can be written.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/dump_image.h"
#include "tools/common/file_io.h"
#include "tools/model/decoded_module.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"
#include "tools/model/module_result.h"

namespace {

[[noreturn]] void finding(const std::string &what)
{
	std::fprintf(stderr, "%s\n", what.c_str());
	std::abort();
}

// A file in memory that the reader opens by name, as it would a dump on disk.
const std::string &dumpFile()
{
	static const std::string path = [] {
		const int fd = memfd_create("dump", MFD_CLOEXEC);
		if (fd < 0)
			finding("memfd_create failed");
		return "/proc/self/fd/" + std::to_string(fd);
	}();
	return path;
}

int dumpFd()
{
	return std::stoi(dumpFile().substr(std::string("/proc/self/fd/").size()));
}

// A word "nan" or "inf" as printf writes a value that is not finite.
bool hasNonFinite(const std::string &text)
{
	std::string word;
	for (std::size_t i = 0; i <= text.size(); ++i) {
		const char c = i < text.size() ? text[i] : ' ';
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
			word += c;
			continue;
		}
		if (word == "nan" || word == "inf")
			return true;
		word.clear();
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	using namespace velqa::tools;
	const int fd = dumpFd();
	if (ftruncate(fd, 0) != 0 ||
	    (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
		finding("cannot write the dump file");

	std::vector<std::uint8_t> dump;
	try {
		dump = readInputFile(dumpFile(), kMaxDumpBytes);
	} catch (const ToolError &e) {
		finding(std::string("a regular file within the bound was refused: ") + e.what());
	}
	if (dump != std::vector<std::uint8_t>(data, data + size))
		finding("the reader returned other bytes than the file holds");

	const DecodedModule view = decodeImage(imageFromDump(dump));
	const Limits limits = Limits::defaults();
	nlohmann::json out = nlohmann::json::array();
	for (const Grid &grid : { *makeGrid(17, 13), *makeGrid(13, 17) })
		for (const Finding &f : judgeModule(view, limits, grid).findings) {
			if (hasNonFinite(f.words) || hasNonFinite(f.limit))
				finding(f.words + " (limit " + f.limit + ")");
			out.push_back(
			        { { "limit", utf8Text(f.limit) }, { "words", utf8Text(f.words) } });
		}
	out.push_back({ { "pname", utf8Text(std::string_view(view.pname, 2)) },
	                { "shown", shownText(std::string_view(view.pname, 2)) } });
	if (out.dump().empty())
		finding("empty JSON");
	return 0;
}
