#include "tools/velqa-host/conformance.h"

#include <algorithm>
#include <cstring>

#include <android/log.h>

#include "otp/layout.h"
#include "otp/log_lines.h"
#include "otp/reading.h"
#include "plugin/descriptor_definition.h"
#include "tools/common/record_fields.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

namespace {

// Record fields: the plug-in's value against the one the project's code stored.
void compareFields(HostReport &r)
{
	const auto *plugin = reinterpret_cast<const std::uint8_t *>(r.run.ctrl.get());
	const auto *expected = reinterpret_cast<const std::uint8_t *>(r.reference.ctrl.get());
	for (const RecordField &f : recordFields())
		if (std::memcmp(plugin + f.offset, expected + f.offset, f.size) != 0)
			r.differences.push_back({ Difference::Kind::Field, f.name,
			                          fieldValue(*r.run.ctrl, f),
			                          fieldValue(*r.reference.ctrl, f) });
}

// Every byte outside the plug-in's fields is the host's and must hold what the host put there.
void compareHostBytes(HostReport &r)
{
	std::vector<bool> pluginOwned(sizeof(e_ctrl), false);
	for (const RecordField &f : recordFields())
		std::fill_n(pluginOwned.begin() + std::ptrdiff_t(f.offset), f.size, true);

	const auto *now = reinterpret_cast<const std::uint8_t *>(r.run.ctrl.get());
	const auto *before = reinterpret_cast<const std::uint8_t *>(r.run.before.get());
	std::size_t i = 0;
	while (i < sizeof(e_ctrl)) {
		if (pluginOwned[i] || now[i] == before[i]) {
			++i;
			continue;
		}
		std::size_t end = i;
		while (end < sizeof(e_ctrl) && !pluginOwned[end] && now[end] != before[end])
			++end;
		// Numbered as the plug-in's own layout numbers them.
		const std::size_t first = childOffset(r.run.target, i),
		                  last = childOffset(r.run.target, end - 1);
		const std::string range = end - i == 1
		                                  ? "host-owned byte " + std::to_string(first)
		                                  : "host-owned bytes " + std::to_string(first) +
		                                            "-" + std::to_string(last);
		r.differences.push_back({ Difference::Kind::HostBytes, range,
		                          hexList(now + i, end - i),
		                          hexList(before + i, end - i) });
		i = end;
	}
}

std::string lineText(const LoggedLine &line)
{
	std::string text(1, priorityLetter(line.priority));
	text += ' ';
	for (char c : line.text)
		text += c == '\n' ? std::string("\\n") : std::string(1, c);
	return text;
}

// The plug-in's lines of one call against the project's, as the edits that turn one into the
// other: lines missing from the plug-in's log and lines it has in excess.
void compareLog(HostReport &r, const char *call, const std::vector<LoggedLine> &plugin,
                const std::vector<LoggedLine> &expected)
{
	const std::size_t n = plugin.size(), m = expected.size();
	// Longest common subsequence, from the ends.
	std::vector<std::vector<std::uint16_t>> common(n + 1, std::vector<std::uint16_t>(m + 1, 0));
	for (std::size_t i = n; i-- > 0;)
		for (std::size_t j = m; j-- > 0;)
			common[i][j] = plugin[i] == expected[j]
			                       ? std::uint16_t(common[i + 1][j + 1] + 1)
			                       : std::max(common[i + 1][j], common[i][j + 1]);
	std::size_t i = 0, j = 0;
	auto where = [&](const char *side, std::size_t k) {
		return std::string(call) + " log, " + side + " line " + std::to_string(k + 1);
	};
	while (i < n || j < m) {
		if (i < n && j < m && plugin[i] == expected[j]) {
			++i;
			++j;
		} else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
			r.differences.push_back({ Difference::Kind::LogMissing,
			                          where("expected", j), "",
			                          lineText(expected[j]) });
			++j;
		} else {
			r.differences.push_back({ Difference::Kind::LogExtra, where("plug-in", i),
			                          lineText(plugin[i]), "" });
			++i;
		}
	}
}

std::string fileText(const FileState &f)
{
	switch (f.kind) {
	case FileState::Kind::Missing:
		return "missing";
	case FileState::Kind::Other:
		return "not a regular file";
	case FileState::Kind::Regular:
		break;
	}
	return std::to_string(f.bytes.size()) + " bytes, mode " + modeText(f.mode) +
	       (f.changed ? ", written" : ", unchanged");
}

// Where the first byte of two contents differs.
std::string contentDifference(const std::vector<std::uint8_t> &a,
                              const std::vector<std::uint8_t> &b)
{
	const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
	const std::size_t at = std::size_t(pa - a.begin());
	std::string text = "byte " + std::to_string(at) + ": ";
	text += pa == a.end() ? "end of file" : hexText(*pa, 2);
	text += " against ";
	text += pb == b.end() ? "end of file" : hexText(*pb, 2);
	return text;
}

void checkFiles(HostReport &r)
{
	struct Source {
		otp::BlockId block;
		bool flagFile;
	};
	// In the order of host::DualCamPaths: the first block's data, the flag file that follows
	// it, the second block's data.
	const Source sources[] = { { otp::BlockId::DualCamFirst, false },
		                   { otp::BlockId::DualCamFirst, true },
		                   { otp::BlockId::DualCamSecond, false } };
	for (std::size_t i = 0; i < std::size(sources); ++i) {
		FileCheck c;
		c.plugin = r.run.files.at(i);
		c.reference = r.reference.files.at(i);
		c.source = sources[i].block;
		c.expected = r.dump().valid(c.source);
		if (c.expected)
			c.bytes = sources[i].flagFile
			                  ? std::vector<std::uint8_t>(
			                            std::begin(otp::dual::kFlagFileBytes),
			                            std::end(otp::dual::kFlagFileBytes))
			          : c.source == otp::BlockId::DualCamFirst ? r.dump().dualFirst
			                                                   : r.dump().dualSecond;
		c.pluginHoldsExpected =
		        c.plugin.kind == FileState::Kind::Regular &&
		        c.plugin.bytes.size() >= c.bytes.size() &&
		        std::equal(c.bytes.begin(), c.bytes.end(), c.plugin.bytes.begin());

		const FileState &p = c.plugin, &q = c.reference;
		if (p.kind != q.kind || p.bytes != q.bytes || p.mode != q.mode ||
		    p.changed != q.changed) {
			std::string plugin = fileText(p);
			if (p.kind == FileState::Kind::Regular &&
			    q.kind == FileState::Kind::Regular && p.bytes != q.bytes)
				plugin += "; " + contentDifference(p.bytes, q.bytes);
			r.differences.push_back(
			        { Difference::Kind::File, p.path, plugin, fileText(q) });
		}
		if (c.expected && !c.pluginHoldsExpected)
			r.pluginFindings.push_back("dual-camera file " + p.path +
			                           ": not written as the dump says (" +
			                           fileText(p) + ")");
		r.files.push_back(std::move(c));
	}
}

std::string expectedSlotText(const plugin::SlotSymbol &s)
{
	if (!s.name)
		return "null";
	return std::string(s.name) + " in " + (s.library ? s.library : "the plug-in");
}

// The loaded plug-in's descriptor against the project's own definition, field by field over
// every array's whole capacity; the slots by what they point at.
void compareDescriptor(HostReport &r)
{
	const eeprom_lib_descriptor &got = r.run.descriptor;
	constexpr eeprom_lib_descriptor expected = plugin::descriptorWith({});
	auto add = [&](const std::string &what, std::string plugin, std::string want) {
		if (plugin != want)
			r.differences.push_back({ Difference::Kind::Descriptor, what,
			                          std::move(plugin), std::move(want) });
	};
	auto number = [&](const std::string &what, std::uint32_t plugin, std::uint32_t want) {
		if (plugin != want)
			add(what, std::to_string(plugin), std::to_string(want));
	};
	auto address = [&](const std::string &what, std::uint32_t plugin, std::uint32_t want) {
		if (plugin != want)
			add(what, hexText(plugin), hexText(want));
	};
	for (std::size_t i = 0; i < host::kEntrySlots && i < r.run.slots.size(); ++i)
		add("entry slot " + std::to_string(i), slotText(r.run.slots[i]),
		    expectedSlotText(plugin::kSlotSymbols[i]));
	const auto power = [&](const char *name, const power_step *plugin, const power_step *want) {
		for (std::size_t k = 0; k < host::kPowerSteps; ++k) {
			const std::string step = std::string(name) + "[" + std::to_string(k) + "].";
			number(step + "step_type", plugin[k].step_type, want[k].step_type);
			number(step + "step_value", plugin[k].step_value, want[k].step_value);
			number(step + "config_value", plugin[k].config_value, want[k].config_value);
			number(step + "delay", plugin[k].delay, want[k].delay);
		}
	};
	power("power_up_steps", got.power_up_steps, expected.power_up_steps);
	number("power_up_count", got.power_up_count, expected.power_up_count);
	power("power_down_steps", got.power_down_steps, expected.power_down_steps);
	number("power_down_count", got.power_down_count, expected.power_down_count);
	number("i2c_speed_code", got.i2c_speed_code, expected.i2c_speed_code);
	for (std::size_t m = 0; m < host::kMaps; ++m) {
		const eeprom_map &p = got.eeprom_maps[m], &e = expected.eeprom_maps[m];
		const std::string map = "eeprom_maps[" + std::to_string(m) + "].";
		address(map + "slave_addr", p.slave_addr, e.slave_addr);
		for (std::size_t j = 0; j < host::kMapSteps; ++j) {
			const map_step &ps = p.map_steps[j], &es = e.map_steps[j];
			const std::string step = map + "map_steps[" + std::to_string(j) + "].";
			address(step + "reg_addr", ps.reg_addr, es.reg_addr);
			number(step + "addr_type", ps.addr_type, es.addr_type);
			number(step + "reg_data", ps.reg_data, es.reg_data);
			number(step + "data_type", ps.data_type, es.data_type);
			number(step + "op_code", ps.op_code, es.op_code);
			number(step + "delay", ps.delay, es.delay);
		}
		number(map + "map_step_count", p.map_step_count, e.map_step_count);
	}
	number("eeprom_map_count", got.eeprom_map_count, expected.eeprom_map_count);
}

// The first bytes of a stream shown in the difference list.
constexpr std::size_t kShownOutput = 256;

// The project's code writes nothing to the standard streams, starts no process and closes every
// file it opens.
void compareProcess(HostReport &r)
{
	for (const CapturedOutput &o : r.run.output)
		r.differences.push_back(
		        { Difference::Kind::Output,
		          std::string(o.stream == 1 ? "standard output" : "standard error") +
		                  " in " + o.step,
		          std::to_string(o.bytes) + " bytes: \"" + o.head.substr(0, kShownOutput) +
		                  (o.bytes > kShownOutput ? "\"..." : "\""),
		          "nothing" });
	if (r.run.leftRunning)
		r.differences.push_back({ Difference::Kind::Process,
		                          "processes left running after the entries returned",
		                          std::to_string(r.run.leftRunning) + ", ended by the host",
		                          "none" });
	for (const std::string &f : r.run.leftOpen)
		r.differences.push_back({ Difference::Kind::File, "file descriptor left open: " + f,
		                          "open after the entries returned", "closed" });
}

bool logged(const std::vector<LoggedLine> &log, std::string_view text)
{
	return std::any_of(log.begin(), log.end(), [&](const LoggedLine &l) {
		return l.priority == ANDROID_LOG_ERROR && l.text.size() >= text.size() &&
		       l.text.compare(l.text.size() - text.size(), text.size(), text) == 0;
	});
}

} // namespace

std::string modeText(unsigned mode)
{
	return formatText("%04o", mode);
}

const char *kindName(Difference::Kind kind)
{
	switch (kind) {
	case Difference::Kind::Field:
		return "field";
	case Difference::Kind::HostBytes:
		return "host bytes";
	case Difference::Kind::LogMissing:
		return "log line missing";
	case Difference::Kind::LogExtra:
		return "log line extra";
	case Difference::Kind::File:
		return "file";
	case Difference::Kind::Image:
		return "image";
	case Difference::Kind::Descriptor:
		return "descriptor";
	case Difference::Kind::Output:
		return "output";
	case Difference::Kind::Process:
		return "process";
	}
	return "?";
}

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

int HostReport::exitStatus() const
{
	return conforms() && sound() && pluginFindings.empty() ? 0 : 1;
}

HostReport judgeRun(HostRun run, const Grid &grid)
{
	HostReport r;
	r.run = std::move(run);
	r.layoutImage = imageFromDump(r.run.dump);
	judgeModule(decodeImage(r.layoutImage), Limits::defaults(), grid, r.module);
	r.reference = runReference(r.layoutImage, *r.run.before, r.run.filesBefore);

	if (r.run.image != r.layoutImage)
		r.differences.push_back({ Difference::Kind::Image,
		                          "OTP image read by the descriptor's map",
		                          std::to_string(r.run.image.size()) + " bytes",
		                          std::to_string(r.layoutImage.size()) +
		                                  " bytes as the layout reads them; " +
		                                  contentDifference(r.run.image, r.layoutImage) });
	compareDescriptor(r);
	compareFields(r);
	compareHostBytes(r);
	compareLog(r, "pass", r.run.passLog, r.reference.passLog);
	compareLog(r, "item report", r.run.reportLog, r.reference.reportLog);
	compareProcess(r);

	r.awbLimitLogged = logged(r.run.passLog, otp::limitLineText(VELQA_AWB_OUT_OF_LIMIT));
	r.afLimitLogged = logged(r.run.passLog, otp::limitLineText(VELQA_AFC_OUT_OF_LIMIT));

	checkFiles(r);
	return r;
}

} // namespace velqa::tools
