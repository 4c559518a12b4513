#include "tools/velqa-otp/lot_limits.h"

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/file_io.h"
#include "tools/common/json_input.h"
#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

using nlohmann::json;

namespace {

// The plug-in's stroke test as a range of strokes: the first and last stroke it passes.
Range pluginStrokeRange()
{
	std::optional<int> first, last;
	for (int stroke = 0; stroke <= 32767; ++stroke) {
		if (otp::afOutOfLimit(static_cast<std::int16_t>(stroke), 0)) {
			if (first)
				break;
			continue;
		}
		if (!first)
			first = stroke;
		last = stroke;
	}
	return { first, last };
}

// Walks the document with the dotted path of each key for the message.
class Node {
public:
	Node(const json &j, std::string source, std::string key)
	    : j_(j), source_(std::move(source)), key_(std::move(key))
	{
	}

	[[noreturn]] void fail(const std::string &what) const
	{
		throw ToolError(source_ + ": " + (key_.empty() ? "the document" : key_) + ": " +
		                what);
	}

	// Calls `each(key, node)` for every key, after checking it is one of `known`.
	template <typename F> void members(std::initializer_list<const char *> known, F each) const
	{
		if (!j_.is_object())
			fail("must be an object");
		for (auto it = j_.begin(); it != j_.end(); ++it) {
			bool ok = false;
			for (const char *k : known)
				ok |= it.key() == k;
			const Node child(it.value(), source_,
			                 key_.empty() ? it.key() : key_ + "." + it.key());
			if (!ok)
				child.fail("is not a key of a limits file");
			each(it.key(), child);
		}
	}

	bool isNull() const { return j_.is_null(); }

	// A number, or null for no limit.
	std::optional<double> number() const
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

	std::optional<int> count() const
	{
		if (j_.is_null())
			return std::nullopt;
		if (!j_.is_number_integer() || j_.get<long long>() < 0 ||
		    j_.get<long long>() > 1000000)
			fail("must be a whole number from 0 to 1000000, or null");
		return int(j_.get<long long>());
	}

	// {"min": x, "max": y}, either optional and either null.
	void range(Range &r) const
	{
		members({ "min", "max" }, [&](const std::string &k, const Node &n) {
			(k == "min" ? r.min : r.max) = n.number();
		});
		if (r.min && r.max && *r.min > *r.max)
			fail("min is above max");
	}

	const json &raw() const { return j_; }
	Node at(std::size_t i) const
	{
		return { j_.at(i), source_, key_ + "[" + std::to_string(i) + "]" };
	}

private:
	const json &j_;
	std::string source_, key_;
};

const char *const kWbKeys[3] = { "rg", "bg", "gbgr" };

json rangeJson(const Range &r)
{
	return { { "min", r.min ? json(*r.min) : json() },
		 { "max", r.max ? json(*r.max) : json() } };
}

} // namespace

Limits Limits::defaults()
{
	Limits l;
	l.wbDeviation = { otp::kGoldenLimit, otp::kGoldenLimit, std::nullopt };
	l.afStroke = pluginStrokeRange();
	l.lscCornerToCentre.min = kMinCornerToCentre;
	l.lscMaxNonMonotone = kMaxMonotoneBreaks;
	l.required.fill(true);
	return l;
}

Limits limitsFromJson(const json &j, const std::string &source)
{
	Limits l = Limits::defaults();
	const Node root(j, source, "");
	root.members(
	        { "white_balance", "autofocus", "lens_shading", "required_blocks" },
	        [&](const std::string &section, const Node &n) {
		        if (section == "white_balance") {
			        n.members({ "max_deviation" }, [&](const std::string &,
			                                           const Node &dev) {
				        dev.members({ "rg", "bg", "gbgr" }, [&](const std::string
				                                                        &k,
				                                                const Node &v) {
					        const std::optional<double> limit = v.number();
					        if (limit && *limit < 0)
						        v.fail("must not be negative");
					        for (int i = 0; i < 3; ++i)
						        if (k == kWbKeys[i])
							        l.wbDeviation[i] =
							                limit ? std::optional<
							                                float>(float(
							                                *limit))
							                      : std::nullopt;
				        });
			        });
		        } else if (section == "autofocus") {
			        n.members({ "stroke", "infinity", "macro", "starting" },
			                  [&](const std::string &k, const Node &r) {
				                  Range &range = k == "stroke"     ? l.afStroke
				                                 : k == "infinity" ? l.afInfinity
				                                 : k == "macro"    ? l.afMacro
				                                                   : l.afStarting;
				                  range = {};
				                  if (!r.isNull())
					                  r.range(range);
			                  });
		        } else if (section == "lens_shading") {
			        n.members({ "corner_to_centre", "max_non_monotone_steps" },
			                  [&](const std::string &k, const Node &v) {
				                  if (k == "corner_to_centre") {
					                  l.lscCornerToCentre = {};
					                  if (!v.isNull())
						                  v.range(l.lscCornerToCentre);
				                  } else {
					                  l.lscMaxNonMonotone = v.count();
				                  }
			                  });
		        } else {
			        if (!n.raw().is_array())
				        n.fail("must be an array of block names");
			        l.required.fill(false);
			        for (std::size_t i = 0; i < n.raw().size(); ++i) {
				        const Node item = n.at(i);
				        const auto id =
				                item.raw().is_string()
				                        ? blockFromKey(
				                                  item.raw().get<std::string>())
				                        : std::nullopt;
				        if (!id)
					        item.fail("must name a block: module_info, "
					                  "white_balance, "
					                  "autofocus, lens_shading, pdaf, "
					                  "dual_camera_first, aec "
					                  "or dual_camera_second");
				        l.required[static_cast<int>(*id)] = true;
			        }
		        }
	        });
	return l;
}

Limits readLimits(const std::string &path)
{
	const std::vector<std::uint8_t> bytes = readInputFile(path);
	const json j = parseJsonDocument(
	        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path,
	        "");
	return limitsFromJson(j, path);
}

json Limits::toJson() const
{
	json dev = json::object();
	for (int i = 0; i < 3; ++i)
		dev[kWbKeys[i]] = wbDeviation[i] ? json(shortestDouble(*wbDeviation[i])) : json();
	json blocks = json::array();
	for (int i = 0; i < otp::kBlockCount; ++i)
		if (required[i])
			blocks.push_back(kBlockKeys[i].key);
	return { { "white_balance", { { "max_deviation", dev } } },
		 { "autofocus",
		   { { "stroke", rangeJson(afStroke) },
		     { "infinity", rangeJson(afInfinity) },
		     { "macro", rangeJson(afMacro) },
		     { "starting", rangeJson(afStarting) } } },
		 { "lens_shading",
		   { { "corner_to_centre", rangeJson(lscCornerToCentre) },
		     { "max_non_monotone_steps",
		       lscMaxNonMonotone ? json(*lscMaxNonMonotone) : json() } } },
		 { "required_blocks", blocks } };
}

} // namespace velqa::tools
