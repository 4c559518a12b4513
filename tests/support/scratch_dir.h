#pragma once
// A fresh temporary directory that becomes the working directory for a test's lifetime, so the
// dual-camera files land inside it.

#include <filesystem>

namespace velqa::test {

class ScratchDir {
public:
	// With `deviceDirs`, the two directories of the dual-camera files are created too.
	explicit ScratchDir(bool deviceDirs = true);
	~ScratchDir();
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;

	const std::filesystem::path &path() const { return path_; }

private:
	std::filesystem::path previous_;
	std::filesystem::path path_;
};

} // namespace velqa::test
