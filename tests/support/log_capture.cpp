/*
 * Collects log lines in one file-wide list, because the liblog hook is a plain function with no
 * place for a context pointer. LogCapture objects share that list and clear it at both ends of
 * their life. The remaining helpers build expected lines to compare with it.
 */
#include "tests/support/log_capture.h"

#include <cstdio>

namespace velqa::test {

namespace {

LogLines captured;

void captureLine(const struct __android_logger_data *data, const char *message)
{
	captured.push_back({ data->priority, message });
}

} // namespace

void PrintTo(const LogLine &line, std::ostream *os)
{
	*os << "{" << line.priority << ", \"";
	// Newlines print as backslash and n, so that a failed comparison shows each log line on one
	// line.
	for (char c : line.text)
		*os << (c == '\n' ? std::string("\\n") : std::string(1, c));
	*os << "\"}";
}

LogCapture::LogCapture()
{
	captured.clear();
	// A higher minimum priority could drop lines before they reach the hook.
	__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
	__android_log_set_logger(captureLine);
}

LogCapture::~LogCapture()
{
	// Logging goes to liblog's stderr logger from here on, whatever logger was set before the
	// capture.
	__android_log_set_logger(__android_log_stderr_logger);
	captured.clear();
}

const LogLines &LogCapture::lines() const
{
	return captured;
}

LogLines LogCapture::take()
{
	LogLines lines;
	lines.swap(captured);
	return lines;
}

LogLine flagLine(unsigned int flag)
{
	char text[80];
	std::snprintf(text, sizeof(text), "velqa_fetch_calibration_data:flag:0x%x valid_flag:0x1\n",
	              flag);
	return info(text);
}

LogLine checksumError(unsigned int computed, unsigned int stored)
{
	char text[80];
	std::snprintf(text, sizeof(text),
	              "velqa_fetch_calibration_data:check sum error! 0x%x != 0x%x\n", computed,
	              stored);
	return error(text);
}

LogLines bracket(const std::string &section, const LogLines &inner)
{
	LogLines lines{ info(section + ":E\n") };
	lines.insert(lines.end(), inner.begin(), inner.end());
	lines.push_back(info(section + ":X\n"));
	return lines;
}

LogLines concat(std::initializer_list<LogLines> parts)
{
	LogLines lines;
	for (const LogLines &part : parts)
		lines.insert(lines.end(), part.begin(), part.end());
	return lines;
}

} // namespace velqa::test
