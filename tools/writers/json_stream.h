#pragma once
// A JSON document written as it goes, so that memory does not grow with what it lists: its
// header members, one array whose elements arrive one at a time (one a line), then the closing
// members. The writer alone decides the document's shape.

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace velqa::tools {

class JsonArrayStream {
public:
	// Writes `header`'s members and opens the array `key`.
	JsonArrayStream(std::ostream &out, const nlohmann::ordered_json &header, const char *key);

	void add(const nlohmann::ordered_json &element);
	// Closes the array, writes `trailer`'s members and closes the document.
	void finish(const nlohmann::ordered_json &trailer = nlohmann::ordered_json::object());

private:
	void member(const std::string &key, const nlohmann::ordered_json &value);

	std::ostream &out_;
	bool firstMember_ = true;
	bool firstElement_ = true;
};

} // namespace velqa::tools
