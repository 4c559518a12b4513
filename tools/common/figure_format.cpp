/*
 * Picks a Format from a path's extension and gives a Format's MIME type, without opening a file or
 * needing cairo.
 */
#include <algorithm>
#include <cctype>

#include "tools/common/figure.h"
#include "tools/common/tool_error.h"

namespace velqa::tools::figure {

Format formatFromPath(const std::string &path)
{
	const std::size_t dot = path.find_last_of('.');
	const std::size_t slash = path.find_last_of('/');
	std::string ext;
	// A dot before the last slash belongs to a directory: "out.d/plot" leaves ext empty and ends
	// in the throw.
	if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
		ext = path.substr(dot + 1);
	// Taken as unsigned char because tolower is undefined for negative values other than EOF.
	std::transform(ext.begin(), ext.end(), ext.begin(),
	               [](unsigned char c) { return char(std::tolower(c)); });
	if (ext == "png")
		return Format::Png;
	if (ext == "svg")
		return Format::Svg;
	if (ext == "pdf")
		return Format::Pdf;
	throw ToolError(path + ": a figure is written as .png, .svg or .pdf, chosen by the "
	                       "name's extension");
}

const char *mimeType(Format f)
{
	switch (f) {
	case Format::Png:
		return "image/png";
	case Format::Svg:
		return "image/svg+xml";
	case Format::Pdf:
		return "application/pdf";
	}
	// Reached only by a value that is none of the enumerators.
	return "application/octet-stream";
}

} // namespace velqa::tools::figure
