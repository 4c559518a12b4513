#pragma once
// The process in which a plug-in's code runs, and nowhere else: loading it (its constructors),
// velqa_eeprom_open_lib and both entries. Whatever that code does (exits, crashes, stops, loops,
// writes to the host's streams, leaves processes behind), the host goes on to judge it.

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velqa::tools {

// A plug-in that loaded and then misbehaved: it has been judged, and failed (exit status 1).
class PluginFailure : public std::runtime_error {
public:
	PluginFailure(const std::string &step, const std::string &cause)
	    : std::runtime_error("the plug-in failed in " + step + ": " + cause), step_(step),
	      cause_(cause)
	{
	}
	const std::string &step() const { return step_; }
	const std::string &cause() const { return cause_; }

private:
	std::string step_, cause_;
};

// What the plug-in wrote to one of its standard streams during one step.
struct CapturedOutput {
	std::string step;
	int stream = 1;          // 1 standard output, 2 standard error
	std::string head;        // its first bytes
	std::uint64_t bytes = 0; // all it wrote
};

// The first bytes of a stream that are kept.
inline constexpr std::size_t kOutputHead = 4096;

// The steps that run plug-in code, as messages and reports name them.
enum class PluginStep : char {
	Start = 's',   // the host's own code in the new process
	Load = 'L',    // dlopen: the plug-in's constructors and those of what it links
	OpenLib = 'O', // velqa_eeprom_open_lib
	Slot1 = '1',   // format_calibration_data
	Slot0 = '0',   // get_calibration_items
	Finish = 'F',  // the host's own code, sending the results back
};

const char *stepName(PluginStep step);

// Throws ToolError when the file cannot be a plug-in of this host at all (not an ELF file, or
// one cut short), before anything of it is loaded.
void checkPluginFile(const std::string &path);

// A plug-in process started by the host. Each wait for the plug-in lasts at most the time limit
// of one call; on any failure the process and every process it started are ended.
class PluginProcess {
public:
	struct Message {
		char type;
		std::string payload;
	};

	// The child's part, run in the new process with `context`; the process ends when it
	// returns.
	class Channel;
	using ChildMain = void (*)(Channel &channel, void *context);

	PluginProcess(ChildMain child, void *context, double timeoutSeconds);
	~PluginProcess();
	PluginProcess(const PluginProcess &) = delete;
	PluginProcess &operator=(const PluginProcess &) = delete;

	// The next message from the child other than a step marker. Throws PluginFailure when the
	// child ends or stops first, or does not send it in time; ToolError for an 'E' message
	// (the file is no plug-in at all).
	Message receive();
	// Sends a message to the child, while still reading what it sends.
	void send(char type, const std::string &payload);
	// Waits for the child's normal end after its last message.
	void finish();

	PluginStep step() const { return step_; }
	const std::vector<CapturedOutput> &output() const { return output_; }
	// Processes still running when the child ended normally, which the host then ended.
	int leftRunning() const { return leftRunning_; }

private:
	void pump(std::string *outgoing);
	void drainOutput();
	// Ends the child and every process that holds one of its pipes or became this one's
	// child; how many besides the child there were.
	int endAll();
	[[noreturn]] void failChildEnded(int status);

	pid_t pid_ = -1;
	int fromChild_ = -1, toChild_ = -1, stdout_ = -1, stderr_ = -1;
	double timeout_;
	double deadline_ = 0;
	bool ended_ = false;
	bool cleaned_ = false;
	bool subreaper_ = false; // the system lets this process adopt the child's orphans
	int status_ = 0;
	int leftRunning_ = 0;
	PluginStep step_ = PluginStep::Start;
	std::string inbox_;
	std::vector<Message> messages_;
	std::vector<CapturedOutput> output_;
	std::vector<std::string> pipes_; // as /proc names them: "pipe:[inode]"
};

// The child's side of the messages: each a type byte, a 32-bit length and the payload. From the
// child: 'S' a step begins (answered by the host's 'A'), 'E' the file is no plug-in (while
// loading only), 'X' the plug-in failed as the host's code in the child found, and the results
// the caller defines; to the child: 'A' and what the caller sends.
class PluginProcess::Channel {
public:
	Channel(int out, int in) : out_(out), in_(in) {}
	void send(char type, const std::string &payload);
	// Marks the start of a step and waits for the host's answer, so that what was written
	// before counts to the step before.
	void step(PluginStep step);
	// The next message from the host; the process ends when the host has gone.
	Message receive();
	// The pipes' descriptors: to the host, from the host.
	int out() const { return out_; }
	int in() const { return in_; }

private:
	int out_, in_;
};

// Ends every process that has become this one's child (the host is their subreaper where the
// system lets it be one), waits for them and returns how many it ended besides the `known`
// ones; safe to call from a signal handler.
int endOrphans(const pid_t *known = nullptr, int knownCount = 0);

// Removes a directory and all it holds, not following links; safe to call from a signal
// handler.
void removeTree(const char *path);

} // namespace velqa::tools
