#pragma once
// The outcome of one check of the judge, and the checks themselves: one table each, naming
// them for machines (key, in JSON values and column names) and for people (title).

#include <array>
#include <cstdint>

#include "tools/model/by_enum.h"

namespace velqa::tools {

// Pass: within every limit. Warn: within the failing limit, past a warning one. Fail: past a
// failing limit. Skip: the block the check reads is not valid, or no limit is set.
enum class Outcome : std::uint8_t { Pass, Warn, Fail, Skip };
inline constexpr int kOutcomeCount = 4;

struct OutcomeInfo {
	Outcome outcome;
	const char *key;
};
inline constexpr std::array<OutcomeInfo, kOutcomeCount> kOutcomes = { {
	{ Outcome::Pass, "pass" },
	{ Outcome::Warn, "warn" },
	{ Outcome::Fail, "fail" },
	{ Outcome::Skip, "skip" },
} };

constexpr const char *outcomeKey(Outcome o)
{
	return kOutcomes[static_cast<int>(o)].key;
}

enum class CheckId : std::uint8_t {
	Blocks,
	WbRg,
	WbBg,
	WbGbGr,
	WbGolden,
	AfOrder,
	AfStroke,
	AfClamped,
	AfInfinity,
	AfMacro,
	AfStarting,
	LscCornerToCentre,
	LscCentreBelowCorners,
	LscMonotone,
	LscSymmetry,
	LscOrientation,
	LscTransposed,
	LscProportion,
};
inline constexpr int kCheckCount = 18;

struct CheckInfo {
	CheckId id;
	const char *key;   // in column names: check_<key>
	const char *title; // for people
};

inline constexpr std::array<CheckInfo, kCheckCount> kChecks = { {
	{ CheckId::Blocks, "blocks", "required blocks valid" },
	{ CheckId::WbRg, "wb_rg", "white balance r/g against golden" },
	{ CheckId::WbBg, "wb_bg", "white balance b/g against golden" },
	{ CheckId::WbGbGr, "wb_gbgr", "white balance gb/gr against golden" },
	{ CheckId::WbGolden, "wb_golden", "white balance golden ratios able to fail the test" },
	{ CheckId::AfOrder, "af_order", "autofocus macro beyond infinity" },
	{ CheckId::AfStroke, "af_stroke", "autofocus stroke" },
	{ CheckId::AfClamped, "af_clamped", "autofocus positions stored as read" },
	{ CheckId::AfInfinity, "af_infinity", "autofocus infinity position" },
	{ CheckId::AfMacro, "af_macro", "autofocus macro position" },
	{ CheckId::AfStarting, "af_starting", "autofocus starting position" },
	{ CheckId::LscCornerToCentre, "lsc_corner_to_centre",
	  "lens-shading corner-to-centre ratio" },
	{ CheckId::LscCentreBelowCorners, "lsc_centre_below_corners",
	  "lens-shading centre below corners" },
	{ CheckId::LscMonotone, "lsc_monotone", "lens-shading fall-off monotone" },
	{ CheckId::LscSymmetry, "lsc_symmetry", "lens-shading left/right and top/bottom symmetry" },
	{ CheckId::LscOrientation, "lsc_orientation", "lens-shading grid orientation" },
	{ CheckId::LscTransposed, "lsc_transposed", "lens-shading grid not transposed" },
	{ CheckId::LscProportion, "lsc_proportion", "lens-shading planes in proportion" },
} };

static_assert(inEnumOrder(kChecks, &CheckInfo::id));
static_assert(inEnumOrder(kOutcomes, &OutcomeInfo::outcome));

constexpr const CheckInfo &checkInfo(CheckId id)
{
	return kChecks[static_cast<int>(id)];
}

// Arrays of one element per outcome or per check, indexed by them and not by numbers.
template <typename T> using PerOutcome = ByEnum<Outcome, kOutcomeCount, T>;
template <typename T> using PerCheck = ByEnum<CheckId, kCheckCount, T>;

} // namespace velqa::tools
