#include "tools/writers/result_json.h"

#include "tools/common/json_text.h"

namespace velqa::tools {

using nlohmann::ordered_json;

ordered_json findingJson(const Finding &f)
{
	return { { "check", checkInfo(f.check).key },
		 { "title", checkInfo(f.check).title },
		 { "result", outcomeKey(f.outcome) },
		 // Figures to single precision, the precision the dump's values have.
		 { "value",
		   f.value ? ordered_json(shortestDouble(float(*f.value))) : ordered_json() },
		 { "limit", f.limit.empty() ? ordered_json() : ordered_json(f.limit) },
		 { "detail", utf8Text(f.words) } };
}

ordered_json findingsJson(const ModuleResult &r, FindingSet which)
{
	ordered_json items = ordered_json::array();
	for (const Finding &f : r.findings)
		if (which == FindingSet::All ||
		    f.outcome == (which == FindingSet::Warn ? Outcome::Warn : Outcome::Fail))
			items.push_back(findingJson(f));
	return items;
}

} // namespace velqa::tools
