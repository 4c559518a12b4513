#pragma once
// Captures what the plug-in writes to the platform log, through liblog's own logger hook, so a
// test can compare whole sequences of lines with their priorities.

#include <ostream>
#include <string>
#include <vector>

#include <android/log.h>

namespace velqa::test {

struct LogLine {
	int priority;
	std::string text;

	bool operator==(const LogLine &) const = default;
};

inline LogLine info(std::string text)
{
	return { ANDROID_LOG_INFO, std::move(text) };
}

inline LogLine error(std::string text)
{
	return { ANDROID_LOG_ERROR, std::move(text) };
}

void PrintTo(const LogLine &line, std::ostream *os);

using LogLines = std::vector<LogLine>;

// The lines are collected from construction on; one capture at a time.
class LogCapture {
public:
	LogCapture();
	~LogCapture();
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	const LogLines &lines() const;
	// Takes the lines collected so far and starts afresh.
	LogLines take();
};

// Lines a block check writes.
LogLine flagLine(unsigned int flag);
LogLine checksumError(unsigned int computed, unsigned int stored);
// A section's entry and exit around its lines.
LogLines bracket(const std::string &section, const LogLines &inner);
LogLines concat(std::initializer_list<LogLines> parts);

} // namespace velqa::test
