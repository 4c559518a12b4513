#include "tools/host/report.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <android/log.h>
#include <sys/stat.h>

#include "otp/decode.h"
#include "host/dual_paths.h"
#include "tools/common/module_view.h"

namespace velqa::tools {

using json = nlohmann::ordered_json;

namespace {

char priorityLetter(int priority)
{
	switch (priority) {
	case ANDROID_LOG_VERBOSE:
		return 'V';
	case ANDROID_LOG_DEBUG:
		return 'D';
	case ANDROID_LOG_INFO:
		return 'I';
	case ANDROID_LOG_WARN:
		return 'W';
	case ANDROID_LOG_ERROR:
		return 'E';
	case ANDROID_LOG_FATAL:
		return 'F';
	}
	return '?';
}

json moduleInfo(const ModuleView &v)
{
	char date[32];
	std::snprintf(date, sizeof(date), "%d/%d/%d", v.date[0], v.date[1], v.date[2]);
	return { { "valid", v.valid(otp::BlockId::ModuleInfo) },
		 { "mid", v.mid },
		 { "pname", printable(v.pname, 2) },
		 { "version", v.version },
		 { "date", date },
		 { "addr", hexBytes(v.addr.data(), v.addr.size()) },
		 { "id", hexBytes(v.id.data(), v.id.size()) },
		 { "flag", hexBytes(v.infoFlag.data(), v.infoFlag.size()) } };
}

json whiteBalance(const e_ctrl &c, const ModuleView &v)
{
	const float goldenRg = v.wbRatios[3], goldenBg = v.wbRatios[4];
	const float rg = c.r_over_g[0], bg = c.b_over_g[0];
	const float devRg = otp::goldenDeviation(rg, goldenRg),
	            devBg = otp::goldenDeviation(bg, goldenBg);
	const bool out = otp::goldenOutOfLimit(rg, goldenRg) || otp::goldenOutOfLimit(bg, goldenBg);
	return { { "r_over_g", rg },
		 { "b_over_g", bg },
		 { "gr_over_gb", c.gr_over_gb },
		 { "golden",
		   { { "r_over_g", goldenRg },
		     { "b_over_g", goldenBg },
		     { "gb_over_gr", v.wbRatios[5] } } },
		 { "codes", v.wbCodes },
		 { "deviation_r_over_g", devRg },
		 { "deviation_b_over_g", devBg },
		 { "limit", otp::kGoldenLimit },
		 { "within_limit", !out } };
}

json autofocus(const e_ctrl &c, const ModuleView &v)
{
	json clamped = json::array();
	if (c.macro_dac != v.macro)
		clamped.push_back("macro " + std::to_string(v.macro) + " stored as " +
		                  std::to_string(c.macro_dac));
	if (c.infinity_dac != v.infinity)
		clamped.push_back("infinity " + std::to_string(v.infinity) + " stored as " +
		                  std::to_string(c.infinity_dac));
	return { { "macro_dac", c.macro_dac },
		 { "infinity_dac", c.infinity_dac },
		 { "starting_dac", c.starting_dac },
		 { "read",
		   { { "macro", v.macro },
		     { "infinity", v.infinity },
		     { "starting", v.starting } } },
		 { "stroke", int(v.macro) - int(v.infinity) },
		 { "within_limit", !otp::afOutOfLimit(v.macro, v.infinity) },
		 { "clamped", clamped } };
}

json lensShading(const e_ctrl &c, const Grid &grid)
{
	json planes = json::array();
	for (int k = 0; k < 4; ++k) {
		Plane p{};
		std::copy_n(c.lsc_tables[0].channel_gain[k], otp::lsc::kPoints, p.begin());
		const PlaneStats s = planeStats(p, grid);
		planes.push_back({ { "min", s.min },
		                   { "max", s.max },
		                   { "centre", s.centre },
		                   { "corners", s.corners },
		                   { "falloff", s.falloff },
		                   { "gains", p } });
	}
	bool tablesEqual = true;
	for (int t = 1; t < 4; ++t)
		tablesEqual &=
		        std::memcmp(&c.lsc_tables[t], &c.lsc_tables[0], sizeof(lsc_table)) == 0;
	return { { "mesh_points", c.lsc_tables[0].mesh_points },
		 { "grid", { grid.cols, grid.rows } },
		 { "tables_identical", tablesEqual },
		 { "planes", planes } };
}

json pdafReport(const e_ctrl &c)
{
	const pdaf_2d_record &p = c.pdaf_2d_block;
	return { { "headers", { p.pd_header_0, p.pd_header_1, p.pd_header_2 } },
		 { "trailers", { p.pd_trailer_0, p.pd_trailer_1, p.pd_trailer_2 } },
		 { "map_0_first", p.pd_map_0[0] },
		 { "map_1_first", p.pd_map_1[0] },
		 { "table_first", p.pd_table[0] } };
}

json files(const std::string &root)
{
	json out = json::array();
	for (const char *path : { host::kRelativePaths.firstData, host::kRelativePaths.flag,
	                          host::kRelativePaths.secondData }) {
		const std::string full = (std::filesystem::path(root) / path).string();
		struct stat st {};
		if (stat(full.c_str(), &st) != 0) {
			out.push_back({ { "path", full }, { "written", false } });
			continue;
		}
		char mode[8];
		std::snprintf(mode, sizeof(mode), "%04o", unsigned(st.st_mode & 07777));
		out.push_back({ { "path", full },
		                { "written", true },
		                { "size", st.st_size },
		                { "mode", mode } });
	}
	return out;
}

} // namespace

json buildReport(const HostRun &run, const Grid &grid)
{
	const e_ctrl &c = *run.ctrl;
	const ModuleView v = decodeImage(run.image);

	json log = json::array();
	for (const LoggedLine &l : run.log)
		log.push_back({ { "priority", std::string(1, priorityLetter(l.priority)) },
		                { "text", l.text } });
	json steps = json::array();
	for (const HostStep &s : run.steps)
		steps.push_back({ { "step", s.what }, { "detail", s.detail } });

	json report = {
		{ "plugin", run.pluginPath },
		{ "root", run.root },
		{ "host_steps", steps },
		{ "otp_bytes", run.image.size() },
		{ "log", log },
		{ "items",
		  { { "is_insensor", c.is_insensor },
		    { "is_afc", c.is_afc },
		    { "is_wbc", c.is_wbc },
		    { "is_lsc", c.is_lsc },
		    { "is_dpc", c.is_dpc },
		    { "is_ois", c.is_ois },
		    { "is_dual", c.is_dual } } },
		{ "module_info", moduleInfo(v) },
		{ "host_bytes_intact", run.hostBytesIntact },
		{ "files", files(run.root) },
	};
	// Sections whose item was not reported left the record as the host filled it.
	report["white_balance"] = c.is_wbc ? whiteBalance(c, v) : json(nullptr);
	report["autofocus"] = c.is_afc ? autofocus(c, v) : json(nullptr);
	report["lens_shading"] = c.is_lsc ? lensShading(c, grid) : json(nullptr);
	report["pdaf"] = c.is_dpc ? pdafReport(c) : json(nullptr);
	return report;
}

namespace {

std::string fmt(double v, const char *f = "%.6f")
{
	char text[64];
	std::snprintf(text, sizeof(text), f, v);
	return text;
}

std::string verdict(bool ok)
{
	return ok ? "pass" : "FAIL";
}

} // namespace

std::string textReport(const json &r)
{
	std::ostringstream out;
	out << "plug-in:     " << r["plugin"].get<std::string>() << "\n";
	out << "device root: " << r["root"].get<std::string>() << "\n";
	out << "\nhost\n";
	for (const json &s : r["host_steps"])
		out << "  " << s["step"].get<std::string>() << ": "
		    << s["detail"].get<std::string>() << "\n";
	out << "  OTP image: " << r["otp_bytes"].get<std::size_t>() << " bytes\n";

	out << "\nplug-in log\n";
	for (const json &l : r["log"]) {
		std::string text = l["text"];
		while (!text.empty() && text.back() == '\n')
			text.pop_back();
		out << "  " << l["priority"].get<std::string>() << " " << text << "\n";
	}

	out << "\ncalibration items\n ";
	for (auto it = r["items"].begin(); it != r["items"].end(); ++it)
		out << " " << it.key() << "=" << it.value().get<int>();
	out << "\n";

	const json &mi = r["module_info"];
	out << "\nmodule information"
	    << (mi["valid"].get<bool>() ? "" : " (block invalid; not logged by the plug-in)")
	    << "\n";
	out << "  mid " << mi["mid"].get<int>() << ", pname " << mi["pname"].get<std::string>()
	    << ", version 0x" << std::hex << mi["version"].get<int>() << std::dec << ", date "
	    << mi["date"].get<std::string>() << "\n";
	out << "  addr " << mi["addr"].get<std::string>() << "\n  id   "
	    << mi["id"].get<std::string>() << "\n  flag " << mi["flag"].get<std::string>() << "\n";

	out << "\nwhite balance\n";
	if (const json &wb = r["white_balance"]; wb.is_null()) {
		out << "  not reported\n";
	} else {
		out << "  module r/g " << fmt(wb["r_over_g"]) << "  golden "
		    << fmt(wb["golden"]["r_over_g"]) << "  deviation "
		    << fmt(100 * wb["deviation_r_over_g"].get<double>(), "%.2f") << " %\n";
		out << "  module b/g " << fmt(wb["b_over_g"]) << "  golden "
		    << fmt(wb["golden"]["b_over_g"]) << "  deviation "
		    << fmt(100 * wb["deviation_b_over_g"].get<double>(), "%.2f") << " %\n";
		out << "  gr/gb      " << fmt(wb["gr_over_gb"]) << "\n";
		out << "  limit " << fmt(100 * wb["limit"].get<double>(), "%.0f")
		    << " %: " << verdict(wb["within_limit"]) << "\n";
	}

	out << "\nautofocus\n";
	if (const json &af = r["autofocus"]; af.is_null()) {
		out << "  not reported\n";
	} else {
		out << "  macro " << af["macro_dac"].get<int>() << ", infinity "
		    << af["infinity_dac"].get<int>() << ", starting "
		    << af["starting_dac"].get<int>() << "\n";
		out << "  stroke " << af["stroke"].get<int>() << ": " << verdict(af["within_limit"])
		    << "\n";
		for (const json &c : af["clamped"])
			out << "  clamped: " << c.get<std::string>() << "\n";
	}

	out << "\nlens shading\n";
	if (const json &ls = r["lens_shading"]; ls.is_null()) {
		out << "  not reported\n";
	} else {
		out << "  " << ls["mesh_points"].get<int>() << " points per plane as "
		    << ls["grid"][0].get<int>() << " x " << ls["grid"][1].get<int>()
		    << ", four tables "
		    << (ls["tables_identical"].get<bool>() ? "identical" : "DIFFER") << "\n";
		int k = 0;
		for (const json &p : ls["planes"]) {
			out << "  plane " << k++ << ": min " << fmt(p["min"], "%.0f") << ", max "
			    << fmt(p["max"], "%.0f") << ", centre " << fmt(p["centre"], "%.0f")
			    << ", corners";
			for (const json &c : p["corners"])
				out << " " << fmt(c, "%.0f");
			out << ", corner/centre " << fmt(p["falloff"], "%.3f") << "\n";
		}
	}

	out << "\n2D PDAF\n";
	if (const json &pd = r["pdaf"]; pd.is_null()) {
		out << "  not reported\n";
	} else {
		out << "  headers ";
		for (const json &h : pd["headers"])
			out << " 0x" << std::hex << h.get<int>() << std::dec;
		out << "\n  trailers";
		for (const json &t : pd["trailers"])
			out << " 0x" << std::hex << t.get<int>() << std::dec;
		out << "\n";
	}

	out << "\nfiles\n";
	for (const json &f : r["files"]) {
		out << "  " << f["path"].get<std::string>() << ": ";
		if (f["written"].get<bool>())
			out << f["size"].get<long long>() << " bytes, mode "
			    << f["mode"].get<std::string>() << "\n";
		else
			out << "not written\n";
	}
	out << "\nhost-owned bytes of the record "
	    << (r["host_bytes_intact"].get<bool>() ? "untouched" : "CHANGED") << "\n";
	return out.str();
}

} // namespace velqa::tools
