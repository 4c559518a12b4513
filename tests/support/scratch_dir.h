#pragma once
// Temporary directories for tests: one that is only a place for files, and one that also
// becomes the working directory for a test's lifetime, so the dual-camera files land inside it.

#include <filesystem>

namespace velqa::test {

// A fresh directory under the system's temporary directory, removed with all it holds when
// this goes.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::filesystem::path &path() const { return path_; }

private:
	std::filesystem::path path_;
};

class ScratchDir {
public:
	// With `deviceDirs`, the two directories of the dual-camera files are created too.
	explicit ScratchDir(bool deviceDirs = true);
	~ScratchDir();
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;

	const std::filesystem::path &path() const { return dir_.path(); }

private:
	std::filesystem::path previous_;
	TempDir dir_;
};

} // namespace velqa::test
