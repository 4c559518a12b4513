#pragma once
// The fields of the host's record that a plug-in writes, element by element, by name: what a
// comparison of two records reports.

#include <cstddef>
#include <string>
#include <vector>

#include "host/e_ctrl.h"

namespace velqa::tools {

enum class FieldType { Int32, Int16, Word, Float, Bytes };

struct RecordField {
	std::string name; // "r_over_g[3]", "lsc_tables[2].channel_gain[1][220]"
	std::size_t offset;
	std::size_t size;
	FieldType type;
};

// In record order. Together they cover exactly the bytes that host::pluginMayWrite allows,
// and the copies of table 0's host bytes in tables 1 to 3; every other byte is the host's.
const std::vector<RecordField> &recordFields();

// The field's value in `record`, as text: integers in decimal, 16-bit words also in hex,
// floats as the shortest decimal that reads back to them with their bits in hex, bytes in hex.
std::string fieldValue(const e_ctrl &record, const RecordField &field);

// A float as the shortest decimal that reads back to it, and its bits: "0.5 (0x3f000000)".
std::string floatText(float value);

} // namespace velqa::tools
