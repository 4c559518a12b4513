/*
 * Makes a uniquely named temporary directory and, for ScratchDir, moves the whole process into it,
 * so relative paths resolve there.
 */
#include "tests/support/scratch_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velqa::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
	std::string pattern = (fs::temp_directory_path() / "velqa-test-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		throw std::runtime_error("mkdtemp failed");
	path_ = pattern;
}

TempDir::~TempDir()
{
	std::error_code ec;
	fs::remove_all(path_, ec);
}

ScratchDir::ScratchDir(bool deviceDirs) : previous_(fs::current_path())
{
	fs::current_path(path());
	if (deviceDirs) {
		fs::create_directories("data/misc/pairvu");
		fs::create_directories("data/misc/camera");
	}
}

ScratchDir::~ScratchDir()
{
	std::error_code ec;
	// Leaves the directory before dir_'s destructor, which runs after this body, removes it.
	fs::current_path(previous_, ec);
}

} // namespace velqa::test
