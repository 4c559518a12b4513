/*
 * Decides whether bytes can be an EEPROM dump and, when they cannot, throws NotADump saying what
 * they look like instead. The length is tested first, then signatures in the first kHead bytes,
 * then whether the whole content is text; an empty reason lets the bytes through. Paths and
 * standard input come in through readDumpInto, bytes already in memory through checkDumpBytes, and
 * both end in the same test. Input beyond kMaxDumpBytes is judged by its head alone and gets a
 * plain length error when no signature matches.
 */
#include "tools/common/input_kind.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "tools/common/file_io.h"
#include "tools/common/json_text.h"
#include "tools/common/dump_image.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// The bytes at the start that a signature is looked for in.
constexpr std::size_t kHead = kInputHeadBytes;

// Bytes from 0x80 up pass because UTF-8 sequences use them; whether they are well formed is left
// to isUtf8. NUL fails.
bool textByte(std::uint8_t c)
{
	return c >= 0x20 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
	       c == 0x1b;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
	// The length test must come first: std::equal reads prefix.size() characters from `text`
	// without checking its end.
	return text.size() >= prefix.size() &&
	       std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
		       return std::tolower(static_cast<unsigned char>(a)) ==
		              std::tolower(static_cast<unsigned char>(b));
	       });
}

std::string_view skipSpace(std::string_view text)
{
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
		text.remove_prefix(1);
	return text;
}

// A first line of three or more comma-separated column names, ended by a line break.
bool csvHeader(std::string_view text)
{
	const std::size_t end = text.find('\n');
	// A header whose line break lies beyond the head is not recognised.
	if (end == std::string_view::npos)
		return false;
	std::string_view line = text.substr(0, end);
	if (!line.empty() && line.back() == '\r')
		line.remove_suffix(1);
	// "lot,x_1,y" passes with two commas and a name at the end; "a,,b" fails at its second comma,
	// "a,b," at the final test. Capitals, spaces and quotes refuse the line at once.
	int commas = 0;
	bool nameStarted = false;
	for (const char c : line) {
		if (c == ',') {
			if (!nameStarted)
				return false;
			++commas;
			nameStarted = false;
		} else if (std::islower(static_cast<unsigned char>(c)) || c == '_' ||
		           (nameStarted && std::isdigit(static_cast<unsigned char>(c)))) {
			nameStarted = true;
		} else {
			return false;
		}
	}
	return nameStarted && commas >= 2;
}

const char *signature(std::string_view head)
{
	// The PNG signature holds 0x1a, which textByte refuses, so this test has to precede the
	// all-text one.
	if (head.starts_with("\x89PNG\r\n\x1a\n"))
		return "a PNG image";
	if (head.starts_with("%PDF-"))
		return "a PDF document";
	// The magic `lot --partial` writes first (lot_partial.h).
	if (head.starts_with("VELQAPRT"))
		return "a lot's partial file";
	// The text signatures stand only where the start is text, so that a binary dump that
	// happens to begin with a brace is not taken for one.
	if (!std::all_of(head.begin(), head.end(),
	                 [](char c) { return textByte(static_cast<std::uint8_t>(c)); }))
		return nullptr;
	// isspace does not cover the byte order mark, so skipSpace would stop at it and hide the
	// signature behind.
	if (head.starts_with("\xef\xbb\xbf"))
		head.remove_prefix(3);
	const std::string_view body = skipSpace(head);
	if (body.starts_with('{')) {
		const std::string_view next = skipSpace(body.substr(1));
		if (next.starts_with('"') || next.starts_with('}'))
			return "JSON";
	}
	if (body.starts_with('[')) {
		// What may follow the bracket is the start of a JSON value (t, f and n for true, false and
		// null) or the closing bracket.
		const std::string_view next = skipSpace(body.substr(1));
		if (!next.empty() && std::string_view("{[\"-0123456789]tfn").find(next.front()) !=
		                             std::string_view::npos)
			return "JSON";
	}
	if (startsWithNoCase(body, "<!doctype html") || startsWithNoCase(body, "<html"))
		return "an HTML page";
	if (startsWithNoCase(body, "<svg") ||
	    (body.starts_with("<?xml") && body.find("<svg") != std::string_view::npos))
		return "an SVG image";
	if (csvHeader(body))
		return "CSV rows";
	return nullptr;
}

} // namespace

std::string notADumpReason(std::span<const std::uint8_t> bytes)
{
	// Being first, this reports even a tiny PNG or JSON file by its length, not its kind.
	if (bytes.size() < kMinDumpBytes)
		return formatText("%zu bytes, fewer than the %zu of the EEPROM's first read region",
		                  bytes.size(), kMinDumpBytes);
	const std::string_view all(reinterpret_cast<const char *>(bytes.data()), bytes.size());
	if (const char *kind = signature(all.substr(0, kHead)))
		return kind;
	if (std::all_of(bytes.begin(), bytes.end(), textByte) && isUtf8(all))
		return "text (UTF-8 without NUL bytes)";
	return "";
}

namespace {

// Beyond the bound, another format's signature at the start still makes it "not a dump".
void refuseLongInput(const std::string &name, std::span<const std::uint8_t> head)
{
	const std::string_view text(reinterpret_cast<const char *>(head.data()), head.size());
	if (const char *kind = signature(text))
		throw NotADump(name + ": not a dump: " + kind + " of more than " +
		               std::to_string(kMaxDumpBytes) + " bytes");
}

void refuseNotADump(const std::string &name, std::span<const std::uint8_t> bytes)
{
	const std::string why = notADumpReason(bytes);
	if (!why.empty())
		throw NotADump(name + ": not a dump: " + why);
}

} // namespace

void readDumpInto(const std::string &path, std::vector<std::uint8_t> &bytes, int opened)
{
	const std::string name = path == "-" ? std::string("standard input") : path;
	try {
		readInputFileInto(path, kMaxDumpBytes, bytes, opened);
	} catch (const InputTooLong &e) {
		// Returns when no signature matches; the rethrow then passes on the original InputTooLong.
		refuseLongInput(name, e.head());
		throw;
	}
	refuseNotADump(name, bytes);
}

void checkDumpBytes(const std::string &name, std::span<const std::uint8_t> bytes)
{
	// Exactly kMaxDumpBytes is still accepted.
	if (bytes.size() > kMaxDumpBytes) {
		refuseLongInput(name, bytes.first(std::min(bytes.size(), kHead)));
		throw ToolError(name + ": " + std::to_string(bytes.size()) +
		                " bytes, longer than " + std::to_string(kMaxDumpBytes) +
		                " bytes, the most this tool reads");
	}
	refuseNotADump(name, bytes);
}

std::vector<std::uint8_t> readDump(const std::string &path)
{
	std::vector<std::uint8_t> bytes;
	readDumpInto(path, bytes);
	return bytes;
}

} // namespace velqa::tools
