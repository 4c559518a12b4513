#include "tools/velqa-otp/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "tools/common/file_io.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot.h"
#include "tools/velqa-otp/lot_inputs.h"
#include "tools/velqa-otp/lot_partial.h"
#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

namespace {

struct Read {
	std::string path;
	PartialOrigin origin;
};

// Partials of one lot (the same inputs, the same digest of their keys) hold distinct dumps
// only as distinct shards of one split; partials of different lots cannot be told apart by
// their dumps and are merged as they come (one lot a station). Shards of a split that are
// missing are said on standard error: the report is then of part of that lot.
void checkOrigins(const std::vector<Read> &reads)
{
	struct Lot {
		const Read *first;
		std::set<std::uint32_t> shards;
	};
	std::map<std::pair<std::uint64_t, std::string>, Lot> lots;
	for (const Read &r : reads) {
		const PartialOrigin &o = r.origin;
		auto [at, fresh] = lots.try_emplace({ o.inputs, o.keysDigest }, Lot{ &r, {} });
		Lot &lot = at->second;
		const PartialOrigin &first = lot.first->origin;
		if (!fresh && first.shard.n != o.shard.n)
			throw ToolError("report: " + r.path + ": " +
			                (o.shard.whole() ? std::string("the whole lot")
			                                 : "shard " + o.shard.text()) +
			                " of the inputs of " + lot.first->path + ", which is " +
			                (first.shard.whole() ? std::string("the whole lot")
			                                     : "shard " + first.shard.text()) +
			                ": their dumps overlap; give the shards of one split");
		if (!lot.shards.insert(o.shard.k).second)
			throw ToolError("report: " + r.path + ": " +
			                (o.shard.whole() ? std::string("the whole lot")
			                                 : "shard " + o.shard.text()) +
			                " of the inputs of " + lot.first->path +
			                " again: the same dumps twice");
	}
	for (const auto &[key, lot] : lots)
		if (lot.shards.size() < lot.first->origin.shard.n)
			std::fprintf(
			        stderr,
			        "velqa-otp: report: %zu of the %u shards of the lot of %s given; "
			        "the report is of those alone\n",
			        lot.shards.size(), unsigned(lot.first->origin.shard.n),
			        lot.first->path.c_str());
}

void checkOptions(const ReportOptions &o, OutputTargets &targets)
{
	if (o.partials.empty())
		throw ToolError("report: no partials: give the files lot --partial wrote");
	if (std::count(o.partials.begin(), o.partials.end(), "-") > 1)
		throw ToolError("report: standard input (-) can be one partial only");
	if (o.stats == "-" && o.html == "-")
		throw ToolError("report: only one output can go to standard output (-)");
	for (const auto &[option, path] :
	     { std::pair{ "--stats", &o.stats }, std::pair{ "--html", &o.html } })
		if (const OutputTargets::Target *same = targets.add(option, *path))
			throw ToolError("report: " + *path + ": names two outputs (" +
			                same->option + " and " + option +
			                "); give each its own file");
	for (const std::string &p : o.partials)
		if (const OutputTargets::Target *t = targets.matching(p))
			throw ToolError("report: " + t->option + " " + t->path +
			                ": is a partial of this report (" + p +
			                "); write the output elsewhere");
}

} // namespace

int runReport(const ReportOptions &o)
{
	OutputTargets targets;
	checkOptions(o, targets);
	std::optional<OutputFile> stats, html;
	if (!o.stats.empty())
		stats.emplace(o.stats);
	if (!o.html.empty())
		html.emplace(o.html);

	std::vector<Read> reads;
	std::optional<LotStats> merged;
	for (const std::string &path : o.partials) {
		LotStats partial = readPartial(path);
		for (const PartialOrigin &origin : partial.origins)
			reads.push_back({ path, origin });
		if (!merged) {
			merged.emplace(std::move(partial));
			continue;
		}
		try {
			merged->merge(partial);
		} catch (const ToolError &e) {
			throw ToolError("report: " + path + " against " + o.partials.front() +
			                ": " + e.what());
		}
	}
	checkOrigins(reads);
	merged->retest = retestOption(o.retest, "report");
	commitLotOutputs(*merged,
	                 { nullptr, nullptr, stats ? &*stats : nullptr, html ? &*html : nullptr },
	                 o.stats != "-" && o.html != "-");
	return lotExitStatus(*merged);
}

} // namespace velqa::tools
