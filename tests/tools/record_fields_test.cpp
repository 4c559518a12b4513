// The record's fields as the host names them when it compares two records.

#include <cstring>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "host/record_ranges.h"
#include "tools/common/record_fields.h"

namespace velqa::test {
namespace {

using tools::recordFields;

bool copiedHostByte(std::size_t offset)
{
	for (std::size_t copied : host::kCopiedHostBytes)
		if (offset == copied || offset == copied + 1)
			return true;
	return false;
}

// What the comparison calls a field is exactly what a plug-in may write; everything else it
// reports as host-owned bytes.
TEST(RecordFields, CoverExactlyThePluginsBytesInOrder)
{
	std::vector<int> owners(sizeof(e_ctrl), 0);
	std::size_t previousEnd = 0;
	for (const tools::RecordField &f : recordFields()) {
		ASSERT_GE(f.offset, previousEnd) << f.name;
		previousEnd = f.offset + f.size;
		for (std::size_t i = f.offset; i < f.offset + f.size; ++i)
			++owners[i];
	}
	for (std::size_t i = 0; i < sizeof(e_ctrl); ++i)
		ASSERT_EQ(owners[i], host::pluginMayWrite(i) || copiedHostByte(i) ? 1 : 0)
		        << "record byte " << i;
}

// The offsets the host's documentation gives for the 32-bit target; with wider addresses every
// field after `buffer` moves by the same amount.
TEST(RecordFields, NamesAtTheirOffsets)
{
	const std::size_t shift = offsetof(e_ctrl, is_insensor) - 224;
	std::map<std::string, std::size_t> at;
	for (const tools::RecordField &f : recordFields())
		at[f.name] = f.offset - shift;
	EXPECT_EQ(at.size(), recordFields().size()); // no name twice
	EXPECT_EQ(at["is_afc"], 228u);
	EXPECT_EQ(at["r_over_g[0]"], 280u);
	EXPECT_EQ(at["r_over_g[15]"], 340u);
	EXPECT_EQ(at["b_over_g[7]"], 372u);
	EXPECT_EQ(at["gr_over_gb"], 408u);
	EXPECT_EQ(at["af_aux_1"], 424u);
	EXPECT_EQ(at["lsc_tables[1].host_reserved"], 3970u);
	EXPECT_EQ(at["lsc_tables[0].channel_gain[1][0]"], 1316u);
	EXPECT_EQ(at["lsc_tables[3].channel_gain[3][220]"], 14584u);
	EXPECT_EQ(at["pdaf_2d_block.pd_map_0[221]"], 74376u);
	EXPECT_EQ(at["pdaf_2d_block.pd_map_1[100]"], 74884u + 200u);
	EXPECT_EQ(at["pdaf_2d_block.pd_trailer_2"], 76240u);
	EXPECT_EQ(at.count("lsc_tables[0].host_reserved"), 0u);
}

TEST(RecordFields, ValuesAsText)
{
	auto record = std::make_unique<e_ctrl>();
	std::memset(record.get(), 0, sizeof(e_ctrl));
	record->r_over_g[3] = 0.5f;
	record->b_over_g[0] = 0x1.b3ecfcp-2f;
	record->starting_dac = -1;
	record->pdaf_2d_block.pd_header_0 = 0x8001;
	record->lsc_tables[2].host_reserved[0] = 0x12;
	record->lsc_tables[2].host_reserved[1] = 0xab;
	std::map<std::string, std::string> text;
	for (const tools::RecordField &f : recordFields())
		text[f.name] = tools::fieldValue(*record, f);
	EXPECT_EQ(text["r_over_g[3]"], "0.5 (0x3f000000)");
	EXPECT_EQ(text["b_over_g[0]"], "0.4257087 (0x3ed9f67e)");
	EXPECT_EQ(text["starting_dac"], "-1");
	EXPECT_EQ(text["pdaf_2d_block.pd_header_0"], "32769 (0x8001)");
	EXPECT_EQ(text["lsc_tables[2].host_reserved"], "12 ab");
	EXPECT_EQ(text["is_wbc"], "0");
}

} // namespace
} // namespace velqa::test
