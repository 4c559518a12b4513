#include "tools/common/record_fields.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "host/counts.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

namespace {

class FieldList {
public:
	void add(std::string name, std::size_t offset, std::size_t size, FieldType type)
	{
		fields_.push_back({ std::move(name), offset, size, type });
	}

	void array(const std::string &name, std::size_t offset, std::size_t count, std::size_t size,
	           FieldType type)
	{
		for (std::size_t i = 0; i < count; ++i)
			add(name + "[" + std::to_string(i) + "]", offset + i * size, size, type);
	}

	std::vector<RecordField> take() { return std::move(fields_); }

private:
	std::vector<RecordField> fields_;
};

std::vector<RecordField> makeFields()
{
	FieldList f;
	const char *const items[] = { "is_insensor", "is_afc", "is_wbc", "is_lsc",
		                      "is_dpc",      "is_ois", "is_dual" };
	for (std::size_t i = 0; i < 7; ++i)
		f.add(items[i], offsetof(e_ctrl, is_insensor) + 4 * i, 4, FieldType::Int32);

	f.array("r_over_g", offsetof(e_ctrl, r_over_g), host::kWbSlots, 4, FieldType::Float);
	f.array("b_over_g", offsetof(e_ctrl, b_over_g), host::kWbSlots, 4, FieldType::Float);
	f.add("gr_over_gb", offsetof(e_ctrl, gr_over_gb), 4, FieldType::Float);
	f.add("macro_dac", offsetof(e_ctrl, macro_dac), 2, FieldType::Int16);
	f.add("infinity_dac", offsetof(e_ctrl, infinity_dac), 2, FieldType::Int16);
	f.add("starting_dac", offsetof(e_ctrl, starting_dac), 2, FieldType::Int16);
	f.add("af_aux_0", offsetof(e_ctrl, af_aux_0), 4, FieldType::Int32);
	f.add("af_aux_1", offsetof(e_ctrl, af_aux_1), 4, FieldType::Int32);

	for (std::size_t t = 0; t < host::kLscTables; ++t) {
		const std::string table = "lsc_tables[" + std::to_string(t) + "]";
		const std::size_t base = offsetof(e_ctrl, lsc_tables) + t * sizeof(lsc_table);
		f.add(table + ".mesh_points", base + offsetof(lsc_table, mesh_points), 2,
		      FieldType::Word);
		// Table 0's host bytes are the host's; the copies carry them into the others.
		if (t > 0)
			f.add(table + ".host_reserved", base + offsetof(lsc_table, host_reserved),
			      2, FieldType::Bytes);
		for (std::size_t k = 0; k < host::kLscPlanes; ++k)
			f.array(table + ".channel_gain[" + std::to_string(k) + "]",
			        base + offsetof(lsc_table, channel_gain) +
			                k * sizeof(lsc_table::channel_gain[0]),
			        host::kLscPoints, 4, FieldType::Float);
	}

	const std::size_t pd = offsetof(e_ctrl, pdaf_2d_block);
	const std::string name = "pdaf_2d_block.";
	f.add(name + "pd_header_0", pd + offsetof(pdaf_2d_record, pd_header_0), 2, FieldType::Word);
	f.add(name + "cleared_0", pd + offsetof(pdaf_2d_record, cleared_0), 8, FieldType::Bytes);
	f.add(name + "pd_header_1", pd + offsetof(pdaf_2d_record, pd_header_1), 2, FieldType::Word);
	f.add(name + "pd_header_2", pd + offsetof(pdaf_2d_record, pd_header_2), 2, FieldType::Word);
	f.array(name + "pd_map_0", pd + offsetof(pdaf_2d_record, pd_map_0), host::kPdMapSlots, 2,
	        FieldType::Word);
	f.array(name + "pd_map_1", pd + offsetof(pdaf_2d_record, pd_map_1), host::kPdMapSlots, 2,
	        FieldType::Word);
	f.array(name + "pd_table", pd + offsetof(pdaf_2d_record, pd_table), host::kPdTableWords, 2,
	        FieldType::Word);
	f.add(name + "cleared_1", pd + offsetof(pdaf_2d_record, cleared_1),
	      sizeof(pdaf_2d_record::cleared_1), FieldType::Bytes);
	f.add(name + "pd_trailer_0", pd + offsetof(pdaf_2d_record, pd_trailer_0), 2,
	      FieldType::Word);
	f.add(name + "pd_trailer_1", pd + offsetof(pdaf_2d_record, pd_trailer_1), 2,
	      FieldType::Word);
	f.add(name + "pd_trailer_2", pd + offsetof(pdaf_2d_record, pd_trailer_2), 2,
	      FieldType::Word);
	return f.take();
}

} // namespace

const std::vector<RecordField> &recordFields()
{
	static const std::vector<RecordField> fields = makeFields();
	return fields;
}

std::string floatText(float value)
{
	char text[32];
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
	const std::string decimal = ec == std::errc{} ? std::string(text, end) : "?";
	return decimal + " (" + floatBits(value) + ")";
}

std::string fieldValue(const e_ctrl &record, const RecordField &field)
{
	const auto *at = reinterpret_cast<const std::uint8_t *>(&record) + field.offset;
	switch (field.type) {
	case FieldType::Int32: {
		std::int32_t v;
		std::memcpy(&v, at, sizeof(v));
		return std::to_string(v);
	}
	case FieldType::Int16: {
		std::int16_t v;
		std::memcpy(&v, at, sizeof(v));
		return std::to_string(v);
	}
	case FieldType::Word: {
		std::uint16_t v;
		std::memcpy(&v, at, sizeof(v));
		char text[24];
		std::snprintf(text, sizeof(text), "%u (0x%04x)", unsigned{ v }, unsigned{ v });
		return text;
	}
	case FieldType::Float: {
		float v;
		std::memcpy(&v, at, sizeof(v));
		return floatText(v);
	}
	case FieldType::Bytes:
		return hexList(at, field.size);
	}
	return "?";
}

} // namespace velqa::tools
