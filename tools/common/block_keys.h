#pragma once
// The names by which the tools' files (a module description, a limits file) and their
// outputs (column names) call the blocks.

#include <optional>
#include <string_view>

#include "otp/layout.h"

namespace velqa::tools {

struct BlockKey {
	const char *key;
	otp::BlockId id;
};

// In image order, indexed by BlockId.
inline constexpr BlockKey kBlockKeys[otp::kBlockCount] = {
	{ "module_info", otp::BlockId::ModuleInfo },
	{ "white_balance", otp::BlockId::WhiteBalance },
	{ "autofocus", otp::BlockId::Autofocus },
	{ "lens_shading", otp::BlockId::LensShading },
	{ "pdaf", otp::BlockId::Pdaf },
	{ "dual_camera_first", otp::BlockId::DualCamFirst },
	{ "aec", otp::BlockId::Aec },
	{ "dual_camera_second", otp::BlockId::DualCamSecond },
};

constexpr const char *blockKey(otp::BlockId id)
{
	return kBlockKeys[static_cast<int>(id)].key;
}

constexpr std::optional<otp::BlockId> blockFromKey(std::string_view key)
{
	for (const BlockKey &k : kBlockKeys)
		if (key == k.key)
			return k.id;
	return std::nullopt;
}

constexpr bool blockKeysInImageOrder()
{
	for (int i = 0; i < otp::kBlockCount; ++i)
		if (static_cast<int>(kBlockKeys[i].id) != i)
			return false;
	return true;
}
static_assert(blockKeysInImageOrder());

} // namespace velqa::tools
