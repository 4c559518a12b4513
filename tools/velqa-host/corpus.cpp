#include "tools/velqa-host/corpus.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tools/common/file_io.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-host/report.h"

namespace velqa::tools {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

inline constexpr JsonSchema kHostCorpusSchema = { "velqa-host-corpus", 1 };

std::string counted(std::size_t n, const char *one, const char *many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::size_t failCount(const ModuleResult &m)
{
	return std::size_t(
	        std::count_if(m.findings.begin(), m.findings.end(),
	                      [](const Finding &f) { return f.outcome == Outcome::Fail; }));
}

// What a report's exit status stands for, in a few words.
std::string reportSummary(const HostReport &r)
{
	if (r.exitStatus() == kExitOk)
		return "the plug-in conforms, the module is sound";
	std::string s =
	        r.conforms()
	                ? "the plug-in conforms"
	                : "the plug-in DISAGREES (" +
	                          counted(r.differences.size(), "difference", "differences") + ")";
	s += r.sound() ? ", the module is sound"
	               : ", the module has findings (" + std::to_string(failCount(r.module)) + ")";
	if (!r.pluginFindings.empty())
		s += ", " + counted(r.pluginFindings.size(), "finding", "findings") +
		     " on the plug-in's files";
	return s;
}

// The differences and findings, one a line, as the failure's text.
std::string failureText(const HostReport &r)
{
	std::ostringstream out;
	for (const Difference &d : r.differences) {
		out << kindName(d.kind) << ": " << d.what;
		if (!d.plugin.empty() || !d.expected.empty())
			out << ": plug-in " << (d.plugin.empty() ? "(none)" : d.plugin)
			    << ", expected " << (d.expected.empty() ? "(none)" : d.expected);
		out << "\n";
	}
	for (const Finding &f : r.module.findings)
		if (f.outcome == Outcome::Fail)
			out << "finding: " << checkInfo(f.check).title << ": " << f.words << "\n";
	for (const std::string &f : r.pluginFindings)
		out << "plug-in finding: " << f << "\n";
	return out.str();
}

CorpusDump judgeDump(const HostOptions &base, const std::string &dump, const Grid &grid,
                     bool asJson)
{
	CorpusDump d;
	d.dump = dump;
	d.junit.name = dump;
	d.junit.classname = "velqa-host";
	d.json = { { "dump", utf8Text(dump) } };
	const auto start = std::chrono::steady_clock::now();
	HostOptions options = base;
	options.dumpPath = dump;
	try {
		const HostReport report = judgeRun(runHost(options), grid);
		d.status = report.exitStatus();
		d.summary = reportSummary(report);
		d.json["exit_status"] = d.status;
		if (asJson)
			d.json["report"] = jsonReport(report, grid);
		if (d.status != kExitOk) {
			d.junit.kind = JunitCase::Kind::Failed;
			d.junit.type = report.conforms() ? "findings" : "differences";
			d.junit.message = d.summary;
			d.junit.text = failureText(report);
		}
	} catch (const PluginFailure &e) {
		d.status = kExitFindings;
		d.summary = e.what();
		d.json["exit_status"] = d.status;
		d.json["failure"] = utf8Text(d.summary);
		d.junit.kind = JunitCase::Kind::Failed;
		d.junit.type = "plug-in failure";
		d.junit.message = d.summary;
		d.junit.text = d.summary + "\n";
	} catch (const std::exception &e) {
		d.status = kExitBadInput;
		d.summary = std::string("cannot be used: ") + e.what();
		d.json["exit_status"] = d.status;
		d.json["error"] = utf8Text(e.what());
		d.junit.kind = JunitCase::Kind::Error;
		d.junit.type = "unusable input";
		d.junit.message = e.what();
		d.junit.text = std::string(e.what()) + "\n";
	}
	d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	d.junit.seconds = d.seconds;
	return d;
}

} // namespace

std::vector<std::string> corpusDumps(const std::string &dir)
{
	std::error_code ec;
	if (!fs::is_directory(dir, ec))
		throw ToolError(dir + ": is no directory; --corpus names a directory of dumps");
	std::vector<std::string> out;
	fs::recursive_directory_iterator it(dir, ec), end;
	for (; !ec && it != end; it.increment(ec))
		if (it->is_regular_file(ec))
			out.push_back(it->path().string());
	if (ec)
		throw ToolError(dir + ": cannot be read: " + ec.message());
	std::sort(out.begin(), out.end());
	if (out.empty())
		throw ToolError(dir + ": holds no file");
	return out;
}

std::vector<std::string> listedDumps(const std::string &list)
{
	const std::vector<std::uint8_t> bytes = readInputFile(list);
	const std::string name = list == "-" ? std::string("standard input") : list;
	std::vector<std::string> out;
	std::string line;
	std::size_t lineNumber = 1;
	for (std::size_t i = 0; i <= bytes.size(); ++i) {
		if (i == bytes.size() || bytes[i] == '\n') {
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			if (!line.empty())
				out.push_back(line);
			line.clear();
			++lineNumber;
		} else if (bytes[i] == '\0') {
			// A path cannot hold a NUL: this is a NUL-separated list, or no list at all, and
			// judging the name before the NUL would judge another dump than the one listed.
			throw ToolError(
			        formatText("%s: line %zu holds a NUL byte; the list is one path a "
			                   "line",
			                   name.c_str(), lineNumber));
		} else {
			line += char(bytes[i]);
		}
	}
	if (out.empty())
		throw ToolError(name + ": names no dump");
	return out;
}

int CorpusRun::exitStatus() const
{
	int status = kExitOk;
	for (const CorpusDump &d : dumps)
		status = std::max(status, d.status);
	return status;
}

CorpusRun runCorpus(const HostOptions &base, const std::vector<std::string> &dumps,
                    const Grid &grid, bool asJson, std::ostream &out)
{
	CorpusRun run;
	run.pluginPath = pluginPathAsGiven(base.pluginPath);
	if (asJson) {
		// The document as one jsonText(doc, 2) would lay it out, its entries written as
		// they come.
		json head;
		setDocumentHeader(head, kHostCorpusSchema, "velqa-host");
		head["plugin"] = utf8Text(run.pluginPath);
		std::string text = jsonText(head, 2);
		text.resize(text.size() - 2); // the closing "\n}"
		out << text << ",\n  \"dumps\": [";
	} else {
		out << "plug-in: " << shownText(run.pluginPath) << "\n";
	}
	std::size_t counts[3] = {};
	for (const std::string &dump : dumps) {
		CorpusDump d = judgeDump(base, dump, grid, asJson);
		if (asJson) {
			std::string entry;
			appendJsonText(entry, d.json, 2, 2);
			out << (run.dumps.empty() ? "" : ",") << "\n    " << entry;
			d.json = nullptr;
		} else {
			out << shownText(d.dump) << ": " << shownText(d.summary) << " (exit status "
			    << d.status << ")\n";
		}
		out.flush();
		++counts[std::min(d.status, kExitBadInput)];
		run.dumps.push_back(std::move(d));
	}
	if (asJson)
		out << "\n  ],\n  \"exit_status\": " << run.exitStatus() << "\n}\n";
	else
		out << "corpus: " << counted(run.dumps.size(), "dump", "dumps") << ", " << counts[0]
		    << " conforming and sound, " << counts[1]
		    << " with differences, findings or a failed plug-in, " << counts[2]
		    << " unusable (exit status " << run.exitStatus() << ")\n";
	return run;
}

std::string corpusJunit(const CorpusRun &run)
{
	std::vector<JunitCase> cases;
	for (const CorpusDump &d : run.dumps)
		cases.push_back(d.junit);
	return junitXml("velqa-host " + run.pluginPath, cases);
}

} // namespace velqa::tools
