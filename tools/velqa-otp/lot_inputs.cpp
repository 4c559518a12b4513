#include "tools/velqa-otp/lot_inputs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// A path longer than this is no file name of this system (PATH_MAX is 4096).
constexpr std::size_t kMaxListedPath = 65536;

std::string join(const std::string &dir, const char *name)
{
	return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isDirectory(const std::string &path, bool follow)
{
	struct stat st {};
	const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
	return rc == 0 && S_ISDIR(st.st_mode);
}

std::string listName(const std::string &listPath)
{
	return listPath == "-" ? std::string("standard input") : listPath;
}

bool matchesAny(const std::vector<std::string> &patterns, const char *name)
{
	return std::any_of(patterns.begin(), patterns.end(), [name](const std::string &p) {
		return ::fnmatch(p.c_str(), name, 0) == 0;
	});
}

} // namespace

std::string outputIsInput(const OutputTargets::Target &t, const std::string &input)
{
	return "lot: " + t.option + " " + t.path + ": is an input of this run (" + input +
	       "); write the output elsewhere";
}

std::uint64_t shardHash(const std::string &key)
{
	const Sha256Digest digest = sha256(key.data(), key.size());
	std::uint64_t h = 0;
	for (int i = 0; i < 8; ++i)
		h = h << 8 | digest[i];
	return h;
}

bool Shard::holds(const std::string &key) const
{
	return whole() || shardHash(key) % n == k - 1;
}

std::string Shard::text() const
{
	return std::to_string(k) + "/" + std::to_string(n);
}

Shard parseShard(const std::string &text)
{
	const auto number = [&](std::size_t from, std::size_t to, std::uint32_t &value) {
		const char *first = text.data() + from, *last = text.data() + to;
		if (first == last ||
		    !std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }))
			return false;
		const auto [end, ec] = std::from_chars(first, last, value);
		if (ec == std::errc::result_out_of_range)
			throw ToolError("--shard " + text + ": a number beyond " +
			                std::to_string(UINT32_MAX));
		return ec == std::errc() && end == last;
	};
	const std::size_t slash = text.find('/');
	Shard s;
	if (slash == std::string::npos || !number(0, slash, s.k) ||
	    !number(slash + 1, text.size(), s.n))
		throw ToolError("--shard " + text + ": not K/N (shard K of N, as 2/8)");
	if (s.n == 0 || s.k == 0 || s.k > s.n)
		throw ToolError("--shard " + text + ": K must be 1 to N, and N at least 1");
	return s;
}

bool WalkFilter::admits(const char *name) const
{
	return (include.empty() || matchesAny(include, name)) && !matchesAny(exclude, name);
}

LotInputs::LotInputs(std::vector<std::string> operands, const std::string &listPath,
                     bool nulSeparated, const OutputTargets *outputs, WalkFilter filter,
                     Shard shard)
    : operands_(std::move(operands)), listPath_(listPath), separator_(nulSeparated ? '\0' : '\n'),
      outputs_(outputs), filter_(std::move(filter)), shard_(shard)
{
	if (outputs_ && !listPath.empty())
		if (const OutputTargets::Target *t = outputs_->matching(listPath))
			throw ToolError(outputIsInput(*t, "the list of dumps " + listPath));
	if (!listPath.empty()) {
		if (listPath == "-") {
			list_ = stdin;
		} else {
			if (isDirectory(listPath, true))
				throw ToolError(listPath + ": is a directory, not a list of dumps");
			list_ = std::fopen(listPath.c_str(), "rbe");
			if (!list_)
				throw ToolError(listPath +
				                ": cannot be opened: " + std::strerror(errno));
			ownsList_ = true;
		}
		// A device other than a terminal is an endless list (/dev/zero): refused before a
		// byte is read. Files, pipes and terminals are lists.
		struct stat st {};
		if (::fstat(::fileno(list_), &st) == 0 &&
		    (S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(::fileno(list_)))))
			throw ToolError(listName(listPath) + ": is a device, not a list of dumps");
	}
	if (listPath.empty() && shard_.whole() &&
	    std::none_of(operands_.begin(), operands_.end(),
	                 [](const std::string &p) { return isDirectory(p, true); }))
		knownCount_ = operands_.size();
}

LotInputs::~LotInputs()
{
	if (ownsList_)
		std::fclose(list_);
}

bool LotInputs::next(LotInput &input)
{
	while (nextInput(input)) {
		input.index = ++enumerated_;
		if (digest_) {
			unsigned char length[8];
			for (int i = 0; i < 8; ++i)
				length[i] = static_cast<unsigned char>(std::uint64_t(key_.size()) >>
				                                       (56 - 8 * i));
			digest_->add({ reinterpret_cast<const char *>(length), sizeof length });
			digest_->add(key_);
		}
		if (shard_.holds(key_)) {
			input.key = key_;
			return true;
		}
		// Another shard's dump is this run's input all the same: no output may replace it.
		refuseOutput(input);
	}
	return false;
}

void LotInputs::digestKeys()
{
	digest_.emplace();
}

std::string LotInputs::keysDigest() const
{
	if (!digest_)
		throw ToolError("lot: the inputs' keys were not digested");
	const Sha256Digest digest = digest_->digest();
	return hexText(digest.data(), digest.size());
}

bool LotInputs::nextInput(LotInput &input)
{
	input.error.clear();
	for (;;) {
		if (!walk_.empty()) {
			if (nextFromDirectories(input))
				return true;
			continue;
		}
		if (nextOperand_ < operands_.size()) {
			const std::string &path = operands_[nextOperand_++];
			key_ = path;
			if (path != "-" && isDirectory(path, true)) {
				if (enter(path, "", input))
					return true;
				continue;
			}
			input.path = path;
			input.reachedBy.clear();
			input.walked = false;
			return true;
		}
		if (!list_ || !nextFromList(input))
			return false;
		key_ = input.path;
		input.reachedBy.assign(", listed in ").append(listName(listPath_));
		input.walked = false;
		return true;
	}
}

void LotInputs::refuseOutput(const LotInput &input, int opened) const
{
	if (!outputs_ || !input.error.empty())
		return;
	if (const OutputTargets::Target *t = outputs_->matching(input.path, opened))
		throw ToolError(outputIsInput(*t, input.path + input.reachedBy) +
		                (!input.walked
		                         ? ""
		                         : ", or leave the file out of the walk with --exclude"));
}

// Lists a directory; when it cannot be listed, that is the input's error (its key that of the
// directory: key_ is set).
bool LotInputs::enter(const std::string &path, const std::string &key, LotInput &input)
{
	DIR *d = ::opendir(path.c_str());
	if (!d) {
		input.path = path;
		input.error = path + ": directory cannot be listed: " + std::strerror(errno);
		return true;
	}
	Directory dir{ path, key, {}, 0 };
	for (;;) {
		errno = 0;
		const dirent *e = ::readdir(d);
		if (!e) {
			if (errno == 0)
				break;
			input.path = path;
			input.error =
			        path + ": directory cannot be listed: " + std::strerror(errno);
			::closedir(d);
			return true;
		}
		if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
			continue;
		// A run's temporary output is never judged; a dump that happens to be named like one
		// is left out too, but not without a word.
		if (isOutputTemporaryName(e->d_name)) {
			std::fprintf(stderr,
			             "velqa-otp: lot: %s: left out of the walk, named as a run's "
			             "temporary file; rename it to judge it\n",
			             shownText(join(path, e->d_name)).c_str());
			continue;
		}
		dir.entries.emplace_back(e->d_name, e->d_type);
	}
	::closedir(d);
	std::sort(dir.entries.begin(), dir.entries.end());
	walk_.push_back(std::move(dir));
	return false;
}

bool LotInputs::nextFromDirectories(LotInput &input)
{
	Directory &top = walk_.back();
	if (top.next == top.entries.size()) {
		walk_.pop_back();
		return false;
	}
	const auto &[name, type] = top.entries[top.next++];
	const std::string path = join(top.path, name.c_str());
	key_ = top.key.empty() ? name : top.key + "/" + name;
	// Symbolic links to directories are not followed (no cycles), as find does not.
	if (type == DT_DIR || (type == DT_UNKNOWN && isDirectory(path, false)))
		return enter(path, key_, input);
	if ((type == DT_LNK || type == DT_UNKNOWN) && isDirectory(path, true))
		return false;
	if (!filter_.admits(name.c_str()))
		return false;
	input.path = path;
	input.reachedBy.assign(", found walking ").append(walk_.front().path);
	input.walked = true;
	return true;
}

bool LotInputs::nextFromList(LotInput &input)
{
	for (;;) {
		input.path.clear();
		bool tooLong = false;
		int c;
		while ((c = getc_unlocked(list_)) != EOF && char(c) != separator_) {
			if (input.path.size() < kMaxListedPath)
				input.path += char(c);
			else
				tooLong = true;
		}
		if (std::ferror(list_))
			throw ToolError(
			        listName(listPath_) +
			        ": the list of dumps cannot be read: " + std::strerror(errno));
		if (separator_ == '\n' && !input.path.empty() && input.path.back() == '\r')
			input.path.pop_back();
		if (tooLong)
			input.error = "a listed path longer than " +
			              std::to_string(kMaxListedPath) + " bytes";
		else if (input.path.find('\0') != std::string::npos)
			// The file opened would be the one named by the bytes before it.
			input.error =
			        "a listed path holding a NUL byte; a NUL-separated list needs "
			        "--null";
		if (!input.path.empty())
			return true;
		if (c == EOF)
			return false;
	}
}

} // namespace velqa::tools
