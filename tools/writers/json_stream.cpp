#include "tools/writers/json_stream.h"

#include "tools/common/json_meta.h"

namespace velqa::tools {

using nlohmann::ordered_json;

JsonArrayStream::JsonArrayStream(std::ostream &out, const ordered_json &header, const char *key)
    : out_(out)
{
	out_ << '{';
	for (const auto &[k, v] : header.items())
		member(k, v);
	out_ << ",\n" << ordered_json(key).dump() << ": [";
}

void JsonArrayStream::member(const std::string &key, const ordered_json &value)
{
	if (!firstMember_)
		out_ << ',';
	firstMember_ = false;
	out_ << ordered_json(key).dump() << ':' << jsonText(value);
}

void JsonArrayStream::add(const ordered_json &element)
{
	out_ << (firstElement_ ? "\n  " : ",\n  ") << jsonText(element);
	firstElement_ = false;
}

void JsonArrayStream::finish(const ordered_json &trailer)
{
	out_ << (firstElement_ ? "]" : "\n]");
	for (const auto &[k, v] : trailer.items())
		out_ << ",\n" << ordered_json(k).dump() << ": " << jsonText(v);
	out_ << "}\n";
}

} // namespace velqa::tools
