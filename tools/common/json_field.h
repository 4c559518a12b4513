#pragma once
// A walk over a JSON document a person wrote, one field at a time, with the field's path at
// hand for the message when a value cannot be used: "description.autofocus.macro: must be a
// whole number", "limits.json: autofocus.stroke.min: must be a number or null".

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velqa::tools {

class JsonField {
public:
	// `path` is the field's path ("" for the top of the document); `document`, when not
	// empty, names the file at the head of every message. An unknown key is refused at the
	// object's path ("has an unknown field 'x'"), or, given `knownKeys` ("a key of a limits
	// file"), at its own ("x: is not a key of a limits file").
	JsonField(const nlohmann::json &value, std::string path, std::string document = {},
	          std::string knownKeys = {});

	const nlohmann::json &value() const { return j_; }
	bool isNull() const { return j_.is_null(); }

	// Members and elements; operator[] fails when the member is missing.
	bool has(const char *key) const;
	JsonField operator[](const char *key) const;
	JsonField at(std::size_t i) const;
	std::size_t size() const; // fails unless an array

	// Fails unless an object whose every key is one of `known`.
	void allowOnly(std::initializer_list<const char *> known) const;

	// Calls `each(key, member)` for every member of an object, in the document's order.
	template <typename F> void forEachMember(F each) const
	{
		if (!j_.is_object())
			fail("must be an object");
		for (auto it = j_.begin(); it != j_.end(); ++it)
			each(it.key(), member(it.key(), it.value()));
	}

	// Every member, after checking each key is one of `known`.
	template <typename F> void members(std::initializer_list<const char *> known, F each) const
	{
		allowOnly(known);
		forEachMember(each);
	}

	// Any JSON integer, however large, against the field's range: an unsigned one above the
	// largest long long is compared as it is, never wrapped into a negative value.
	long long integer(long long lo, long long hi) const;
	// `count` integers of an array.
	std::vector<long long> integers(std::size_t count, long long lo, long long hi) const;
	double number() const;
	// A finite number, or null for none.
	std::optional<double> numberOrNull() const;
	std::string string() const;

	[[noreturn]] void fail(const std::string &what) const;

private:
	JsonField member(const std::string &key, const nlohmann::json &value) const;

	const nlohmann::json &j_;
	std::string path_;
	std::string document_;
	std::string knownKeys_;
};

} // namespace velqa::tools
