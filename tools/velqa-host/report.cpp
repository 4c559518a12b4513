#include "tools/velqa-host/report.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/counts.h"
#include "otp/decode.h"
#include "otp/reading.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/record_fields.h"
#include "tools/common/text_format.h"
#include "tools/writers/result_json.h"

namespace velqa::tools {

using json = nlohmann::ordered_json;
using otp::BlockId;

namespace {

// What the plug-in stored for each item, and what the reading of the dump says of it. The
// writers below take their values from here, so text and JSON show the same facts.

struct WhiteBalanceFacts {
	float deviationRg, deviationBg;
	bool withinLimit;
};

WhiteBalanceFacts whiteBalanceFacts(const DecodedModule &v)
{
	const float rg = v.wbRatios[0], bg = v.wbRatios[1];
	const float goldenRg = v.wbRatios[3], goldenBg = v.wbRatios[4];
	return { otp::goldenDeviation(rg, goldenRg), otp::goldenDeviation(bg, goldenBg),
		 !(otp::goldenOutOfLimit(rg, goldenRg) || otp::goldenOutOfLimit(bg, goldenBg)) };
}

Plane pluginPlane(const e_ctrl &c, int k)
{
	Plane p{};
	std::copy_n(c.lsc_tables[0].channel_gain[k], otp::lsc::kPoints, p.begin());
	return p;
}

bool tablesIdentical(const e_ctrl &c)
{
	for (std::size_t t = 1; t < host::kLscTables; ++t)
		if (std::memcmp(&c.lsc_tables[t], &c.lsc_tables[0], sizeof(lsc_table)) != 0)
			return false;
	return true;
}

// All slots alike, or the distinct values.
bool slotsAlike(const float (&slots)[host::kWbSlots])
{
	for (const float &s : slots)
		if (std::memcmp(&s, &slots[0], sizeof(float)) != 0)
			return false;
	return true;
}

const char *fileKind(FileState::Kind kind)
{
	switch (kind) {
	case FileState::Kind::Missing:
		return "missing";
	case FileState::Kind::Regular:
		return "file";
	case FileState::Kind::Other:
		return "not a regular file";
	}
	return "?";
}

std::string trimmed(const std::string &text)
{
	std::string t = text;
	while (!t.empty() && t.back() == '\n')
		t.pop_back();
	return t;
}

// JSON ------------------------------------------------------------

json floats(const float *values, std::size_t n)
{
	json out = json::array();
	for (std::size_t i = 0; i < n; ++i)
		out.push_back(shortestDouble(values[i]));
	return out;
}

json logJson(const HostRun &run)
{
	json out = json::array();
	const std::pair<const char *, const std::vector<LoggedLine> *> calls[] = {
		{ "open_lib", &run.openLog },
		{ "format_calibration_data", &run.passLog },
		{ "get_calibration_items", &run.reportLog },
	};
	for (const auto &[call, lines] : calls)
		for (const LoggedLine &l : *lines)
			out.push_back({ { "call", call },
			                { "priority", std::string(1, priorityLetter(l.priority)) },
			                { "text", utf8Text(l.text) } });
	return out;
}

json itemsJson(const e_ctrl &c)
{
	return { { "is_insensor", c.is_insensor }, { "is_afc", c.is_afc }, { "is_wbc", c.is_wbc },
		 { "is_lsc", c.is_lsc },           { "is_dpc", c.is_dpc }, { "is_ois", c.is_ois },
		 { "is_dual", c.is_dual } };
}

json planeJson(const Plane &p, const Grid &grid, bool withGains)
{
	const PlaneStats s = planeStats(p, grid);
	json j = { { "min", s.min },
		   { "max", s.max },
		   { "centre", s.centre },
		   { "corners", s.corners },
		   { "falloff", shortestDouble(s.falloff) } };
	if (withGains)
		j["gains"] = p;
	return j;
}

json moduleInfoJson(const HostReport &r)
{
	const DecodedModule &v = r.dump();
	char date[32];
	std::snprintf(date, sizeof(date), "%d/%d/%d", v.date[0], v.date[1], v.date[2]);
	json logged = nullptr;
	for (const LoggedLine &l : r.run.passLog)
		if (l.text.find(":module info: ") != std::string::npos)
			logged = utf8Text(trimmed(l.text));
	return { { "plugin", { { "logged", logged } } },
		 { "dump",
		   { { "valid", v.valid(BlockId::ModuleInfo) },
		     { "mid", v.mid },
		     { "pname", shownText(std::string_view(v.pname, 2)) },
		     { "pname_bytes", hexList(reinterpret_cast<const std::uint8_t *>(v.pname), 2) },
		     { "version", v.version },
		     { "date", date },
		     { "addr", hexList(v.addr.data(), v.addr.size()) },
		     { "id", hexList(v.id.data(), v.id.size()) },
		     { "flag", hexList(v.infoFlag.data(), v.infoFlag.size()) } } } };
}

json whiteBalanceJson(const HostReport &r)
{
	const e_ctrl &c = *r.run.ctrl;
	const DecodedModule &v = r.dump();
	const WhiteBalanceFacts f = whiteBalanceFacts(v);
	json plugin = nullptr;
	if (c.is_wbc)
		plugin = { { "r_over_g", floats(c.r_over_g, host::kWbSlots) },
			   { "b_over_g", floats(c.b_over_g, host::kWbSlots) },
			   // The record's field: 1 / the module's gb/gr.
			   { "gr_over_gb", shortestDouble(c.gr_over_gb) },
			   { "gr_over_gb_bits", floatBits(c.gr_over_gb) },
			   { "out_of_limit_logged", r.awbLimitLogged } };
	// The module's and the golden ratios under the same names: r/g, b/g, gb/gr.
	auto side = [&](std::size_t first) {
		const char *names[3] = { "r_over_g", "b_over_g", "gb_over_gr" };
		json out = json::object();
		for (std::size_t i = 0; i < 3; ++i)
			out[names[i]] =
			        ratioJson<json>(v.wbCodes[first + i], v.wbRatios[first + i]);
		return out;
	};
	return { { "plugin", plugin },
		 { "dump",
		   { { "valid", v.valid(BlockId::WhiteBalance) },
		     { "module", side(0) },
		     { "golden", side(3) },
		     { "deviation_r_over_g", shortestDouble(f.deviationRg) },
		     { "deviation_r_over_g_bits", floatBits(f.deviationRg) },
		     { "deviation_b_over_g", shortestDouble(f.deviationBg) },
		     { "deviation_b_over_g_bits", floatBits(f.deviationBg) },
		     { "limit", shortestDouble(otp::kGoldenLimit) },
		     { "limit_bits", floatBits(otp::kGoldenLimit) },
		     { "within_limit", f.withinLimit } } } };
}

json autofocusJson(const HostReport &r)
{
	const e_ctrl &c = *r.run.ctrl;
	const DecodedModule &v = r.dump();
	json plugin = nullptr;
	if (c.is_afc)
		plugin = { { "macro_dac", c.macro_dac },
			   { "infinity_dac", c.infinity_dac },
			   { "starting_dac", c.starting_dac },
			   { "af_aux_0", c.af_aux_0 },
			   { "af_aux_1", c.af_aux_1 },
			   { "out_of_limit_logged", r.afLimitLogged } };
	return { { "plugin", plugin },
		 { "dump",
		   { { "valid", v.valid(BlockId::Autofocus) },
		     { "macro", v.macro },
		     { "infinity", v.infinity },
		     { "starting", v.starting },
		     { "stroke", int(v.macro) - int(v.infinity) },
		     { "within_limit", !otp::afOutOfLimit(v.macro, v.infinity) },
		     { "stored_macro", otp::storedMacro(v.macro) },
		     { "stored_infinity", otp::storedInfinity(v.infinity) } } } };
}

json lensShadingJson(const HostReport &r, const Grid &grid)
{
	const e_ctrl &c = *r.run.ctrl;
	json plugin = nullptr;
	if (c.is_lsc) {
		json planes = json::array();
		for (int k = 0; k < int(host::kLscPlanes); ++k)
			planes.push_back(planeJson(pluginPlane(c, k), grid, true));
		plugin = { { "mesh_points", c.lsc_tables[0].mesh_points },
			   { "tables_identical", tablesIdentical(c) },
			   { "planes", planes } };
	}
	json planes = json::array();
	for (int k = 0; k < int(host::kLscPlanes); ++k)
		planes.push_back(planeJson(r.dump().lsc[std::size_t(k)], grid, false));
	return { { "grid", { grid.cols, grid.rows } },
		 { "plugin", plugin },
		 { "dump",
		   { { "valid", r.dump().valid(BlockId::LensShading) }, { "planes", planes } } },
		 { "picture", r.picture.empty() ? json(nullptr) : json(r.picture) } };
}

json pdafJson(const HostReport &r)
{
	const pdaf_2d_record &p = r.run.ctrl->pdaf_2d_block;
	const DecodedModule &v = r.dump();
	json plugin = nullptr;
	if (r.run.ctrl->is_dpc)
		plugin = { { "headers", { p.pd_header_0, p.pd_header_1, p.pd_header_2 } },
			   { "trailers", { p.pd_trailer_0, p.pd_trailer_1, p.pd_trailer_2 } },
			   { "map_0", json(std::vector<std::uint16_t>(
			                      p.pd_map_0, p.pd_map_0 + otp::pdaf::kMapWords)) },
			   { "map_1", json(std::vector<std::uint16_t>(
			                      p.pd_map_1, p.pd_map_1 + otp::pdaf::kMapWords)) },
			   { "table", json(std::vector<std::uint16_t>(
			                      p.pd_table, p.pd_table + host::kPdTableWords)) } };
	return { { "plugin", plugin },
		 { "dump",
		   { { "valid", v.valid(BlockId::Pdaf) },
		     { "headers", v.pdHeader },
		     { "trailers", v.pdTrailer },
		     { "map_0", v.pdMap0 },
		     { "map_1", v.pdMap1 },
		     { "table", v.pdTable } } } };
}

json fileStateJson(const FileState &f)
{
	json j = { { "state", fileKind(f.kind) } };
	if (f.kind == FileState::Kind::Regular) {
		j["size"] = f.bytes.size();
		j["mode"] = modeText(f.mode);
		j["changed"] = f.changed;
	}
	return j;
}

json filesJson(const HostReport &r)
{
	json out = json::array();
	for (const FileCheck &f : r.files)
		out.push_back({ { "path", utf8Text(f.plugin.path) },
		                { "plugin", fileStateJson(f.plugin) },
		                { "expected", fileStateJson(f.reference) },
		                { "dump",
		                  { { "block", otp::block(f.source).name },
		                    { "valid", f.expected },
		                    { "plugin_holds_block", f.pluginHoldsExpected } } } });
	return out;
}

} // namespace

json jsonReport(const HostReport &r, const Grid &grid)
{
	const HostRun &run = r.run;
	json steps = json::array();
	for (const HostStep &s : run.steps)
		steps.push_back({ { "step", s.what }, { "detail", s.detail } });
	json blocks = json::array();
	for (const BlockResult &s : r.dump().blocks)
		blocks.push_back({ { "name", otp::block(s.id).name },
		                   { "verdict", verdictInfo(s.verdict).key },
		                   { "detail", verdictWords(s) } });
	json differences = json::array();
	for (const Difference &d : r.differences)
		differences.push_back({ { "kind", kindName(d.kind) },
		                        { "what", utf8Text(d.what) },
		                        { "plugin", utf8Text(d.plugin) },
		                        { "expected", utf8Text(d.expected) } });
	json pluginFindings = json::array();
	for (const std::string &f : r.pluginFindings)
		pluginFindings.push_back(utf8Text(f));

	json doc;
	setDocumentHeader(doc, kHostReportSchema, "velqa-host");
	doc["dump"] = utf8Text(run.dumpPath);
	doc["sha256"] = sha256Hex(run.dump);
	const json body = {
		{ "plugin", utf8Text(run.pluginPath) },
		{ "root", utf8Text(run.root) },
		{ "root_kept", run.rootKept },
		{ "host_steps", steps },
		{ "otp_bytes", run.image.size() },
		{ "otp_image_short", run.imageShort },
		{ "log", logJson(run) },
		{ "items",
		  { { "plugin", itemsJson(*run.ctrl) },
		    { "expected", itemsJson(*r.reference.ctrl) } } },
		{ "blocks", blocks },
		{ "module_info", moduleInfoJson(r) },
		{ "white_balance", whiteBalanceJson(r) },
		{ "autofocus", autofocusJson(r) },
		{ "lens_shading", lensShadingJson(r, grid) },
		{ "pdaf", pdafJson(r) },
		{ "files", filesJson(r) },
		{ "aec", { { "dump", { { "valid", r.dump().valid(BlockId::Aec) } } } } },
		{ "differences", differences },
		{ "findings", findingsJson(r.module, FindingSet::Fail) },
		{ "warnings", findingsJson(r.module, FindingSet::Warn) },
		{ "plugin_findings", pluginFindings },
		{ "conforms", r.conforms() },
		{ "sound", r.sound() },
		{ "exit_status", r.exitStatus() },
	};
	for (const auto &[key, value] : body.items())
		doc[key] = value;
	return doc;
}

// Text ------------------------------------------------------------

namespace {

std::string shortest(float v)
{
	const std::string s = floatText(v);
	return s.substr(0, s.find(' '));
}

void itemsLine(std::ostringstream &out, const char *label, const e_ctrl &c)
{
	out << "  " << label << " is_insensor=" << c.is_insensor << " is_afc=" << c.is_afc
	    << " is_wbc=" << c.is_wbc << " is_lsc=" << c.is_lsc << " is_dpc=" << c.is_dpc
	    << " is_ois=" << c.is_ois << " is_dual=" << c.is_dual << "\n";
}

std::string slotsText(const float (&slots)[host::kWbSlots])
{
	if (slotsAlike(slots))
		return shortest(slots[0]) + " in all " + std::to_string(host::kWbSlots) + " slots";
	std::string s = "slots differ:";
	for (const float &v : slots)
		s += " " + shortest(v);
	return s;
}

void planeLine(std::ostringstream &out, int k, const Plane &p, const Grid &grid)
{
	const PlaneStats s = planeStats(p, grid);
	out << "    plane " << k << ": min " << formatText("%.0f", s.min) << ", max "
	    << formatText("%.0f", s.max) << ", centre " << formatText("%.0f", s.centre)
	    << ", corners";
	for (float c : s.corners)
		out << " " << formatText("%.0f", c);
	out << ", corner/centre " << formatText("%.3f", s.falloff) << "\n";
}

// The judge's findings of one outcome, under a heading that counts them.
void writeFindings(std::ostream &out, const char *heading, const ModuleResult &m, Outcome which)
{
	std::ostringstream lines;
	int n = 0;
	for (const Finding &f : m.findings)
		if (f.outcome == which) {
			lines << "  " << checkInfo(f.check).title << ": " << shownText(f.words)
			      << "\n";
			++n;
		}
	out << "\n" << heading;
	if (n)
		out << " (" << n << ")\n" << lines.str();
	else
		out << ": none\n";
}

void hostStepsText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	out << "\nhost\n";
	for (const HostStep &s : run.steps)
		out << "  " << s.what << ": " << shownText(s.detail) << "\n";
	out << "  OTP image: " << run.image.size() << " bytes"
	    << (run.imageShort ? ", short: the dump ends before the read map does" : "") << "\n";
}

void pluginLogText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	out << "\nplug-in log\n";
	for (const auto *lines : { &run.openLog, &run.passLog, &run.reportLog })
		for (const LoggedLine &l : *lines)
			out << "  " << priorityLetter(l.priority) << " "
			    << shownText(trimmed(l.text)) << "\n";
}

void blocksText(std::ostringstream &out, const HostReport &r)
{
	const DecodedModule &v = r.dump();
	out << "\nblocks, by the project's reading of the dump\n";
	for (const BlockResult &s : v.blocks) {
		char name[32];
		std::snprintf(name, sizeof(name), "%-20s", otp::block(s.id).name);
		out << "  " << name << " " << verdictWords(s) << "\n";
	}
}

void itemsText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	const e_ctrl &c = *run.ctrl;
	out << "\ncalibration items\n";
	itemsLine(out, "plug-in: ", c);
	itemsLine(out, "expected:", *r.reference.ctrl);
}

void moduleInfoText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	const DecodedModule &v = r.dump();
	out << "\nmodule information\n";
	std::string logged = "not logged";
	for (const LoggedLine &l : run.passLog)
		if (l.text.find(":module info: ") != std::string::npos)
			logged = "logged \"" + shownText(trimmed(l.text)) + "\"";
	out << "  plug-in: " << logged << "\n";
	out << "  dump:    mid " << int(v.mid) << ", pname "
	    << shownText(std::string_view(v.pname, 2)) << ", version 0x" << std::hex
	    << int(v.version) << std::dec << ", date " << int(v.date[0]) << "/" << int(v.date[1])
	    << "/" << int(v.date[2]) << ", addr " << hexList(v.addr.data(), v.addr.size())
	    << ", id " << hexList(v.id.data(), v.id.size()) << ", flag "
	    << hexList(v.infoFlag.data(), v.infoFlag.size()) << "\n";
}

void whiteBalanceText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	const e_ctrl &c = *run.ctrl;
	const DecodedModule &v = r.dump();
	out << "\nwhite balance\n";
	if (c.is_wbc) {
		out << "  plug-in: r/g " << slotsText(c.r_over_g) << "\n";
		out << "           b/g " << slotsText(c.b_over_g) << "\n";
		out << "           gr/gb " << shortest(c.gr_over_gb) << "; "
		    << (r.awbLimitLogged ? "logged that it is out of limit"
		                         : "logged no limit line")
		    << "\n";
	} else {
		out << "  plug-in: not reported\n";
	}
	{
		const WhiteBalanceFacts f = whiteBalanceFacts(v);
		out << "  dump:    codes";
		for (int i = 0; i < otp::wbc::kCodes; ++i)
			out << " " << kWbNames[i] << " " << v.wbCodes[std::size_t(i)]
			    << (i == 5 ? "" : ",");
		out << "\n           module r/g " << shortest(v.wbRatios[0]) << " b/g "
		    << shortest(v.wbRatios[1]) << " gb/gr " << shortest(v.wbRatios[2])
		    << "; golden r/g " << shortest(v.wbRatios[3]) << " b/g "
		    << shortest(v.wbRatios[4]) << " gb/gr " << shortest(v.wbRatios[5]) << "\n";
		out << "           deviation r/g " << formatText("%.2f", 100.0 * f.deviationRg)
		    << " %, b/g " << formatText("%.2f", 100.0 * f.deviationBg) << " % (limit "
		    << formatText("%.0f", 100.0 * otp::kGoldenLimit)
		    << " %): " << (f.withinLimit ? "within" : "OUT OF LIMIT") << "\n";
	}
}

void autofocusText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	const e_ctrl &c = *run.ctrl;
	const DecodedModule &v = r.dump();
	out << "\nautofocus\n";
	if (c.is_afc)
		out << "  plug-in: macro " << c.macro_dac << ", infinity " << c.infinity_dac
		    << ", starting " << c.starting_dac << ", aux " << c.af_aux_0 << " "
		    << c.af_aux_1 << "; "
		    << (r.afLimitLogged ? "logged that it is out of limit" : "logged no limit line")
		    << "\n";
	else
		out << "  plug-in: not reported\n";
	out << "  dump:    macro " << v.macro << ", infinity " << v.infinity << ", starting "
	    << v.starting << "; stroke " << int(v.macro) - int(v.infinity) << ": "
	    << (otp::afOutOfLimit(v.macro, v.infinity) ? "OUT OF LIMIT" : "within limit")
	    << "; stored as macro " << otp::storedMacro(v.macro) << ", infinity "
	    << otp::storedInfinity(v.infinity) << "\n";
}

void lensShadingText(std::ostringstream &out, const HostReport &r, const Grid &grid)
{
	const HostRun &run = r.run;
	const e_ctrl &c = *run.ctrl;
	const DecodedModule &v = r.dump();
	out << "\nlens shading (grid " << grid.cols << " x " << grid.rows << ")\n";
	if (c.is_lsc) {
		out << "  plug-in: " << c.lsc_tables[0].mesh_points
		    << " points per plane, four tables "
		    << (tablesIdentical(c) ? "identical" : "DIFFER") << "\n";
		for (int k = 0; k < int(host::kLscPlanes); ++k)
			planeLine(out, k, pluginPlane(c, k), grid);
	} else {
		out << "  plug-in: not reported\n";
	}
	out << "  dump:    " << (v.valid(BlockId::LensShading) ? "valid" : "block not valid")
	    << "\n";
	for (int k = 0; k < int(host::kLscPlanes); ++k)
		planeLine(out, k, v.lsc[std::size_t(k)], grid);
	if (!r.picture.empty())
		out << "  picture: " << r.picture << "\n";
}

void pdafText(std::ostringstream &out, const HostReport &r)
{
	const HostRun &run = r.run;
	const e_ctrl &c = *run.ctrl;
	const DecodedModule &v = r.dump();
	out << "\n2D PDAF\n";
	if (c.is_dpc) {
		const pdaf_2d_record &p = c.pdaf_2d_block;
		const std::uint16_t headers[3] = { p.pd_header_0, p.pd_header_1, p.pd_header_2 };
		const std::uint16_t trailers[3] = { p.pd_trailer_0, p.pd_trailer_1,
			                            p.pd_trailer_2 };
		out << "  plug-in: headers " << hexList(headers, 3) << ", trailers "
		    << hexList(trailers, 3) << ", maps from " << hexList(p.pd_map_0, 1) << " and "
		    << hexList(p.pd_map_1, 1) << ", table from " << hexList(p.pd_table, 1) << "\n";
	} else {
		out << "  plug-in: not reported\n";
	}
	out << "  dump:    headers " << hexList(v.pdHeader.data(), 3) << ", trailers "
	    << hexList(v.pdTrailer.data(), 3) << ", maps from " << hexList(v.pdMap0.data(), 1)
	    << " and " << hexList(v.pdMap1.data(), 1) << ", table from "
	    << hexList(v.pdTable.data(), 1) << "\n";
}

void filesText(std::ostringstream &out, const HostReport &r)
{
	out << "\ndual-camera files\n";
	for (const FileCheck &f : r.files) {
		out << "  " << shownText(f.plugin.path) << "\n";
		out << "    plug-in:  " << fileKind(f.plugin.kind);
		if (f.plugin.kind == FileState::Kind::Regular)
			out << ", " << f.plugin.bytes.size() << " bytes, mode "
			    << modeText(f.plugin.mode)
			    << (f.plugin.changed ? ", written" : ", unchanged");
		out << "\n    dump:     " << otp::block(f.source).name << " block "
		    << (f.expected ? (f.pluginHoldsExpected
		                              ? "valid; the file holds its bytes"
		                              : "valid; the file does NOT hold its bytes")
		                   : "not valid; nothing to write")
		    << "\n";
	}
}

void aecText(std::ostringstream &out, const HostReport &r)
{
	const DecodedModule &v = r.dump();
	out << "\nAEC\n  dump:    " << verdictWords(v.blocks[std::size_t(BlockId::Aec)]) << "\n";
}

void differencesText(std::ostringstream &out, const HostReport &r)
{
	out << "\ndifferences between the plug-in and the project's calibration code";
	if (r.differences.empty()) {
		out << ": none\n";
	} else {
		out << " (" << r.differences.size() << ")\n";
		for (const Difference &d : r.differences) {
			out << "  " << kindName(d.kind) << ": " << shownText(d.what) << "\n";
			if (!d.plugin.empty() || d.kind == Difference::Kind::LogMissing)
				out << "    plug-in:  "
				    << (d.plugin.empty() ? "(none)" : shownText(d.plugin)) << "\n";
			if (!d.expected.empty() || d.kind == Difference::Kind::LogExtra)
				out << "    expected: "
				    << (d.expected.empty() ? "(none)" : shownText(d.expected))
				    << "\n";
		}
	}
}

void findingsText(std::ostringstream &out, const HostReport &r)
{
	writeFindings(out, "findings on the module", r.module, Outcome::Fail);
	writeFindings(out, "warnings on the module", r.module, Outcome::Warn);
	if (!r.pluginFindings.empty()) {
		out << "\nfindings on the plug-in's files (" << r.pluginFindings.size() << ")\n";
		for (const std::string &f : r.pluginFindings)
			out << "  " << shownText(f) << "\n";
	}
}

void resultText(std::ostringstream &out, const HostReport &r)
{
	out << "\nresult: " << (r.conforms() ? "the plug-in conforms" : "the plug-in DISAGREES")
	    << ", " << (r.sound() ? "the module is sound" : "the module has findings")
	    << " (exit status " << r.exitStatus() << ")\n";
}

} // namespace

std::string textReport(const HostReport &r, const Grid &grid)
{
	const HostRun &run = r.run;
	std::ostringstream out;
	out << "plug-in:     " << shownText(run.pluginPath) << "\n";
	out << "device root: " << shownText(run.root) << (run.rootKept ? "" : " (removed)") << "\n";
	hostStepsText(out, r);
	pluginLogText(out, r);
	blocksText(out, r);
	itemsText(out, r);
	moduleInfoText(out, r);
	whiteBalanceText(out, r);
	autofocusText(out, r);
	lensShadingText(out, r, grid);
	pdafText(out, r);
	filesText(out, r);
	aecText(out, r);
	differencesText(out, r);
	findingsText(out, r);
	resultText(out, r);
	return out.str();
}

} // namespace velqa::tools
