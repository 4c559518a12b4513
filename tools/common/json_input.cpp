#include "tools/common/json_input.h"

#include <cstring>
#include <set>
#include <vector>

#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// Where the parser is: for every open object the keys it has had and the one being read,
// for every open array the index of the element being read.
struct Container {
	bool isObject = false;
	std::set<std::string> keys;
	std::string key;
	std::size_t index = 0;
};

std::string pathOf(const std::string &root, const std::vector<Container> &open)
{
	std::string path = root;
	for (const Container &c : open)
		path += c.isObject ? (path.empty() ? "" : ".") + keyText(c.key)
		                   : "[" + std::to_string(c.index) + "]";
	return path;
}

} // namespace

json parseJsonDocument(std::string_view text, const std::string &name, const std::string &root)
{
	if (const void *nul = std::memchr(text.data(), '\0', text.size()))
		throw ToolError(name + ": not JSON: a NUL byte at byte " +
		                std::to_string(static_cast<const char *>(nul) - text.data()));

	std::vector<Container> open;
	auto elementDone = [&] {
		if (!open.empty() && !open.back().isObject)
			++open.back().index;
	};
	const json::parser_callback_t track = [&](int, json::parse_event_t event, json &parsed) {
		switch (event) {
		case json::parse_event_t::object_start:
		case json::parse_event_t::array_start:
			open.push_back({ event == json::parse_event_t::object_start, {}, {}, 0 });
			break;
		case json::parse_event_t::key: {
			Container &c = open.back();
			c.key = parsed.get<std::string>();
			if (!c.keys.insert(c.key).second)
				throw ToolError(name + ": " + pathOf(root, open) +
				                ": is given twice; say it once");
			break;
		}
		case json::parse_event_t::object_end:
		case json::parse_event_t::array_end:
			open.pop_back();
			elementDone();
			break;
		case json::parse_event_t::value:
			elementDone();
			break;
		}
		return true;
	};
	try {
		return json::parse(text, track);
	} catch (const json::out_of_range &e) {
		// A number beyond any double (1e400): no field can hold it. The parser stops on it,
		// so the open containers are the way to it.
		const std::string path = pathOf(root, open);
		throw ToolError(name + ": " + (path.empty() ? "the document" : path) +
		                ": a number too large for any field: " + e.what());
	} catch (const json::exception &e) {
		throw ToolError(name + ": not JSON: " + e.what());
	}
}

} // namespace velqa::tools
