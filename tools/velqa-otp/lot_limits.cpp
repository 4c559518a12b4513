#include "tools/velqa-otp/lot_limits.h"

#include "otp/decode.h"
#include "tools/common/block_keys.h"
#include "tools/common/file_io.h"
#include "tools/common/json_field.h"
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

// The limits file is walked field by field, each with its path for the message.
using Node = JsonField;

std::optional<int> count(const Node &n)
{
	const json &j = n.value();
	if (j.is_null())
		return std::nullopt;
	if (!j.is_number_integer() || j.get<long long>() < 0 || j.get<long long>() > 1000000)
		n.fail("must be a whole number from 0 to 1000000, or null");
	return int(j.get<long long>());
}

// {"min": x, "max": y}, either optional and either null.
void readRange(const Node &n, Range &r)
{
	n.members({ "min", "max" }, [&](const std::string &k, const Node &v) {
		(k == "min" ? r.min : r.max) = v.numberOrNull();
	});
	if (r.min && r.max && *r.min > *r.max)
		n.fail("min is above max");
}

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
	const Node root(j, "", source, "a key of a limits file");
	root.members(
	        { "white_balance", "autofocus", "lens_shading", "required_blocks" },
	        [&](const std::string &section, const Node &n) {
		        if (section == "white_balance") {
			        n.members({ "max_deviation" }, [&](const std::string &,
			                                           const Node &dev) {
				        dev.members({ "rg", "bg", "gbgr" }, [&](const std::string
				                                                        &k,
				                                                const Node &v) {
					        const std::optional<double> limit =
					                v.numberOrNull();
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
					                  readRange(r, range);
			                  });
		        } else if (section == "lens_shading") {
			        n.members({ "corner_to_centre", "max_non_monotone_steps" },
			                  [&](const std::string &k, const Node &v) {
				                  if (k == "corner_to_centre") {
					                  l.lscCornerToCentre = {};
					                  if (!v.isNull())
						                  readRange(v, l.lscCornerToCentre);
				                  } else {
					                  l.lscMaxNonMonotone = count(v);
				                  }
			                  });
		        } else {
			        if (!n.value().is_array())
				        n.fail("must be an array of block names");
			        l.required.fill(false);
			        for (std::size_t i = 0; i < n.value().size(); ++i) {
				        const Node item = n.at(i);
				        const auto id =
				                item.value().is_string()
				                        ? blockFromKey(
				                                  item.value().get<std::string>())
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
