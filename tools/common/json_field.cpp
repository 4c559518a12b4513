#include "tools/common/json_field.h"

#include <cmath>
#include <cstdint>

#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;

JsonField::JsonField(const json &value, std::string path, std::string document,
                     std::string knownKeys)
    : j_(value), path_(std::move(path)), document_(std::move(document)),
      knownKeys_(std::move(knownKeys))
{
}

bool JsonField::has(const char *key) const
{
	return j_.is_object() && j_.contains(key);
}

JsonField JsonField::member(const std::string &key, const json &value) const
{
	const std::string shown = keyText(key);
	return { value, path_.empty() ? shown : path_ + "." + shown, document_, knownKeys_ };
}

JsonField JsonField::operator[](const char *key) const
{
	if (!has(key))
		fail(std::string("missing field '") + key + "'");
	return member(key, j_.at(key));
}

JsonField JsonField::at(std::size_t i) const
{
	return { j_.at(i), path_ + "[" + std::to_string(i) + "]", document_, knownKeys_ };
}

std::size_t JsonField::size() const
{
	if (!j_.is_array())
		fail("must be an array");
	return j_.size();
}

void JsonField::allowOnly(std::initializer_list<const char *> known) const
{
	if (!j_.is_object())
		fail("must be an object");
	for (auto it = j_.begin(); it != j_.end(); ++it) {
		bool ok = false;
		for (const char *k : known)
			ok |= it.key() == k;
		if (ok)
			continue;
		if (knownKeys_.empty())
			fail("has an unknown field '" + std::string(it.key()) + "'");
		member(it.key(), it.value()).fail("is not " + knownKeys_);
	}
}

long long JsonField::integer(long long lo, long long hi) const
{
	if (!j_.is_number_integer())
		fail("must be a whole number");
	long long v = 0;
	bool inRange = false;
	if (j_.is_number_unsigned()) {
		const std::uint64_t u = j_.get<std::uint64_t>();
		inRange = hi >= 0 && u <= static_cast<std::uint64_t>(hi);
		v = inRange ? static_cast<long long>(u) : 0;
		inRange = inRange && v >= lo;
	} else {
		v = j_.get<std::int64_t>();
		inRange = v >= lo && v <= hi;
	}
	if (!inRange)
		fail("must lie from " + std::to_string(lo) + " to " + std::to_string(hi) +
		     ", not " + j_.dump());
	return v;
}

std::vector<long long> JsonField::integers(std::size_t count, long long lo, long long hi) const
{
	if (size() != count)
		fail("must hold " + std::to_string(count) + " values, not " +
		     std::to_string(j_.size()));
	std::vector<long long> out;
	for (std::size_t i = 0; i < count; ++i)
		out.push_back(at(i).integer(lo, hi));
	return out;
}

double JsonField::number() const
{
	if (!j_.is_number())
		fail("must be a number");
	return j_.get<double>();
}

std::optional<double> JsonField::numberOrNull() const
{
	if (j_.is_null())
		return std::nullopt;
	if (!j_.is_number())
		fail("must be a number or null");
	const double v = j_.get<double>();
	if (!std::isfinite(v))
		fail("must be finite");
	return v;
}

std::string JsonField::string() const
{
	if (!j_.is_string())
		fail("must be a string");
	return j_.get<std::string>();
}

void JsonField::fail(const std::string &what) const
{
	throw ToolError((document_.empty() ? "" : document_ + ": ") +
	                (path_.empty() ? "the document" : path_) + ": " + what);
}

} // namespace velqa::tools
