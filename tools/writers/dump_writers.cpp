#include "tools/writers/dump_writers.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tools/common/dump_image.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/progress.h"
#include "tools/common/text_format.h"
#include "tools/writers/json_stream.h"
#include "tools/writers/result_json.h"

namespace velqa::tools {

using nlohmann::ordered_json;
using otp::block;

namespace {

// A dump that could not be used is a message on standard error in every text output.
void textError(const DumpSource &source)
{
	std::fprintf(stderr, "velqa-otp: %s\n", shownText(source.error).c_str());
}

ordered_json errorJson(const DumpSource &source)
{
	return { { "dump", utf8Text(source.path) }, { "error", utf8Text(source.error) } };
}

ordered_json documentHeader(const JsonSchema &schema)
{
	ordered_json header;
	setDocumentHeader(header, schema, "velqa-otp");
	return header;
}

// inspect ------------------------------------------------------------

struct InspectTotals {
	std::size_t dumps = 0, invalid = 0, unreadable = 0;

	void add(const DumpSource &source, const DecodedModule &m)
	{
		++dumps;
		if (!source.readable())
			++unreadable;
		else if (!m.allValid())
			++invalid;
	}
};

ordered_json blockJson(const BlockResult &s)
{
	const otp::Block &b = block(s.id);
	ordered_json j = { { "name", b.name },
		           { "image_offset", b.flagOffset },
		           { "eeprom_address", eepromAddress(b.flagOffset) },
		           { "data_length", b.length },
		           { "verdict", verdictInfo(s.verdict).key } };
	if (s.verdict != Verdict::Short) {
		j["flag"] = s.flag;
		j["stored_checksum"] = s.stored;
		j["computed_checksum"] = s.computed;
	}
	return j;
}

class InspectJson : public InspectWriter {
public:
	InspectJson() : doc_(std::cout, documentHeader(kInspectSchema), "dumps") {}

	void add(const DumpSource &source, const DecodedModule &m) override
	{
		totals_.add(source, m);
		doc_.add(inspectDumpJson(source, m));
	}

	void finish() override
	{
		doc_.finish({ { "total",
		                { { "dumps", totals_.dumps },
		                  { "invalid", totals_.invalid },
		                  { "unreadable", totals_.unreadable } } } });
	}

private:
	JsonArrayStream doc_;
	InspectTotals totals_;
};

std::string cell(unsigned v, int width)
{
	return hexText(v, width);
}

void blockTable(const std::string &path, const DecodedModule &m)
{
	std::printf("%s\n", shownText(path).c_str());
	std::printf("  %-20s %7s %6s %5s %7s %9s  %s\n", "block", "eeprom", "image", "flag",
	            "stored", "computed", "verdict");
	for (const BlockResult &s : m.blocks) {
		const otp::Block &b = block(s.id);
		const bool shown = s.verdict != Verdict::Short;
		std::printf("  %-20s %7s %6d %5s %7s %9s  %s\n", b.name,
		            cell(eepromAddress(b.flagOffset), 4).c_str(), b.flagOffset,
		            shown ? cell(s.flag, 2).c_str() : "-",
		            shown ? cell(s.stored, 4).c_str() : "-",
		            shown ? cell(s.computed, 4).c_str() : "-", verdictWords(s).c_str());
	}
}

void blockLine(const std::string &path, const DecodedModule &m)
{
	std::string bad;
	for (const BlockResult &s : m.blocks)
		if (!s.valid())
			bad += std::string(bad.empty() ? "" : ", ") + block(s.id).name + " (" +
			       verdictInfo(s.verdict).title + ")";
	std::printf("%s: %d/%d blocks valid%s%s\n", shownText(path).c_str(), m.validCount(),
	            otp::kBlockCount, bad.empty() ? "" : "; invalid: ", bad.c_str());
}

class InspectText : public InspectWriter {
public:
	explicit InspectText(std::size_t dumps)
	    : many_(dumps > 1), bar_(dumps >= 10 && isatty(STDERR_FILENO), dumps)
	{
	}

	void add(const DumpSource &source, const DecodedModule &m) override
	{
		totals_.add(source, m);
		bar_.clear();
		if (!source.readable())
			textError(source);
		else if (many_)
			blockLine(source.path, m);
		else
			blockTable(source.path, m);
		bar_.show(totals_.dumps, "", false);
	}

	void finish() override
	{
		bar_.show(totals_.dumps, "", true);
		if (many_)
			std::printf("total: %zu dumps, %zu all valid, %zu with invalid blocks, %zu "
			            "unreadable\n",
			            totals_.dumps,
			            totals_.dumps - totals_.invalid - totals_.unreadable,
			            totals_.invalid, totals_.unreadable);
	}

private:
	bool many_;
	ProgressBar bar_;
	InspectTotals totals_;
};

// check ------------------------------------------------------------

class CheckJson : public CheckWriter {
public:
	CheckJson() : doc_(std::cout, documentHeader(kCheckSchema), "dumps") {}

	void add(const DumpSource &source, const ModuleResult &r) override
	{
		doc_.add(checkDumpJson(source, r));
	}

	void finish() override { doc_.finish(); }

private:
	JsonArrayStream doc_;
};

class CheckText : public CheckWriter {
public:
	void add(const DumpSource &source, const ModuleResult &r) override
	{
		if (!source.readable()) {
			textError(source);
			return;
		}
		std::printf("%s\n", shownText(source.path).c_str());
		for (const Finding &f : r.findings)
			std::printf("  %-4s  %-50s %s\n", outcomeKey(f.outcome),
			            checkInfo(f.check).title, shownText(f.words).c_str());
	}

	void finish() override {}
};

} // namespace

ordered_json inspectDumpJson(const DumpSource &source, const DecodedModule &m)
{
	if (!source.readable())
		return errorJson(source);
	ordered_json blocks = ordered_json::array();
	for (const BlockResult &s : m.blocks)
		blocks.push_back(blockJson(s));
	return { { "dump", utf8Text(source.path) },
		 { "sha256", source.sha256 },
		 { "valid", m.allValid() },
		 { "blocks", blocks } };
}

ordered_json checkDumpJson(const DumpSource &source, const ModuleResult &r)
{
	if (!source.readable())
		return errorJson(source);
	return { { "dump", utf8Text(source.path) },
		 { "sha256", source.sha256 },
		 { "verdict", outcomeKey(r.verdict()) },
		 { "checks", findingsJson(r, FindingSet::All) } };
}

std::unique_ptr<InspectWriter> inspectWriter(Format format, std::size_t dumps)
{
	if (format == Format::Json)
		return std::make_unique<InspectJson>();
	return std::make_unique<InspectText>(dumps);
}

std::unique_ptr<CheckWriter> checkWriter(Format format)
{
	if (format == Format::Json)
		return std::make_unique<CheckJson>();
	return std::make_unique<CheckText>();
}

} // namespace velqa::tools
