#include "tests/tools/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iterator>

extern char **environ;

namespace velqa::test {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

Result runTool(const fs::path &scratch, const std::string &tool,
               const std::vector<std::string> &args, const RunOptions &options)
{
	std::vector<std::string> argv;
	if (!options.native && std::string(VELQA_EMULATOR).size())
		argv.push_back(VELQA_EMULATOR);
	argv.push_back(tool);
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);

	const fs::path out = options.output.empty() ? scratch / "stdout" : options.output;
	const fs::path err = scratch / "stderr";
	const std::string in = options.input.empty() ? "/dev/null" : options.input.string();
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
	                                 0644);
	posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
	                                 0644);
	if (!options.cwd.empty())
		posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

	// The child inherits the limit, with SIGXFSZ as it is by default (the tool must turn
	// the signal into a failed write itself); this process has the limit only while it
	// starts the child, and ignores the signal meanwhile.
	rlimit saved{};
	void (*savedHandler)(int) = SIG_DFL;
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	// The program in a process group of its own, so that a signal sent to its group by
	// whatever it runs (a hostile plug-in's kill(0, ...)) fails that test, not the whole run.
	short flags = POSIX_SPAWN_SETPGROUP;
	posix_spawnattr_setpgroup(&attr, 0);
	if (options.fileSizeLimit >= 0) {
		getrlimit(RLIMIT_FSIZE, &saved);
		rlimit lowered = saved;
		lowered.rlim_cur = rlim_t(options.fileSizeLimit);
		setrlimit(RLIMIT_FSIZE, &lowered);
		savedHandler = std::signal(SIGXFSZ, SIG_IGN);
		sigset_t defaults;
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGXFSZ);
		posix_spawnattr_setsigdefault(&attr, &defaults);
		flags |= POSIX_SPAWN_SETSIGDEF;
	}
	posix_spawnattr_setflags(&attr, flags);
	pid_t pid = 0;
	const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
	posix_spawnattr_destroy(&attr);
	if (options.fileSizeLimit >= 0) {
		setrlimit(RLIMIT_FSIZE, &saved);
		std::signal(SIGXFSZ, savedHandler);
	}
	posix_spawn_file_actions_destroy(&actions);
	if (rc != 0)
		return { -1, "", "cannot start " + std::string(cargv[0]) };
	int status = 0;
	waitpid(pid, &status, 0);
	return { WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
		 options.output.empty() ? slurp(out) : "", slurp(err) };
}

} // namespace velqa::test
