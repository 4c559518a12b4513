#pragma once
// The writers of `velqa-otp inspect` and `velqa-otp check`: each takes the typed result of one
// dump at a time, in input order, and writes it as text or as one JSON document. The command
// reads and judges; how the output looks is decided here alone.

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/model/decoded_module.h"
#include "tools/model/module_result.h"

namespace velqa::tools {

// A dump as the commands meet it: read and decoded (and, for check, judged), or not usable.
struct DumpSource {
	std::string path;
	std::string sha256; // of its bytes, when they could be read
	std::string error;  // why it could not be used; empty when it could
	bool readable() const { return error.empty(); }
};

enum class Format { Text, Json };

// One dump's element of the inspect and the check documents' "dumps" arrays.
nlohmann::ordered_json inspectDumpJson(const DumpSource &source, const DecodedModule &module);
nlohmann::ordered_json checkDumpJson(const DumpSource &source, const ModuleResult &result);

class InspectWriter {
public:
	virtual ~InspectWriter() = default;
	// `module` is read only when the source is readable.
	virtual void add(const DumpSource &source, const DecodedModule &module) = 0;
	virtual void finish() = 0;
};

// Text: one dump is its block table, several are a line each and a total. `dumps`: how many
// will come.
std::unique_ptr<InspectWriter> inspectWriter(Format format, std::size_t dumps);

class CheckWriter {
public:
	virtual ~CheckWriter() = default;
	virtual void add(const DumpSource &source, const ModuleResult &result) = 0;
	virtual void finish() = 0;
};

std::unique_ptr<CheckWriter> checkWriter(Format format);

} // namespace velqa::tools
