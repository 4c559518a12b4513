// Fuzzes the description reader of `velqa-otp build`: the same function the tool calls, on any
// bytes. Every input either becomes a dump or is refused with a ToolError; any other exception,
// a crash or a sanitizer report is a finding. A dump that is built must be one the tools read,
// and when the description asks for no fault and no truncation, every block of it is valid.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/common/dump_image.h"
#include "tools/model/decoded_module.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/build_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	using namespace velqa::tools;
	const std::string_view text(reinterpret_cast<const char *>(data), size);
	std::vector<std::uint8_t> dump;
	try {
		dump = buildDumpFromText(text, "fuzz.json");
	} catch (const ToolError &) {
		return 0;
	}
	if (dump.size() > kMaxDumpBytes) {
		std::fprintf(stderr, "built %zu bytes, more than a dump the tools read\n",
		             dump.size());
		std::abort();
	}
	const auto description = nlohmann::json::parse(text, nullptr, false);
	if (description.is_object() && !description.contains("faults") &&
	    !description.contains("truncate_to") && !decodeImage(imageFromDump(dump)).allValid()) {
		std::fprintf(stderr, "a description without faults built an invalid block\n");
		std::abort();
	}
	return 0;
}
