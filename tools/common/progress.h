#pragma once
// A progress bar on standard error for a person at a terminal: "[####......] 120/400" and a
// note, redrawn at most ten times a second, cleared when the work is done. Off, it prints
// nothing; the programs turn it on only when standard error is a terminal.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace velqa::tools {

class ProgressBar {
public:
	// `total`: how many items there will be, when known beforehand.
	ProgressBar(bool on, std::optional<std::size_t> total) : on_(on), total_(total) {}

	// `done` items so far; `last` draws it whatever the time and then clears the line.
	void show(std::size_t done, const std::string &note, bool last = false);
	// Clears the bar's line, so that a line of output can take it.
	void clear() const;

private:
	bool on_;
	std::optional<std::size_t> total_;
	std::chrono::steady_clock::time_point shown_{};
};

} // namespace velqa::tools
