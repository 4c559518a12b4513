#pragma once
// The camera host's EEPROM control record, as far as the calibration plug-in touches it.
//
// The host allocates and owns the record. The plug-in reads `buffer` and `buffer_size`, writes
// the decoded calibration and the item report, and leaves every host-owned byte alone. The
// offsets asserted below are those of the 32-bit ARM target (4-byte addresses, little-endian);
// on a target with wider addresses this declaration alone decides the layout.
//
// Plain C11 as well as C++: a host written in C includes it as it is.

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <assert.h>   // static_assert
#include <stdalign.h> // alignof
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One lens-shading table: the gain grids of the four colour planes.
typedef struct lsc_table {
	uint16_t mesh_points;       // grid points per plane, 221
	uint8_t host_reserved[2];   // host-owned in table 0, copied into tables 1 to 3
	float channel_gain[4][221]; // plane k, point i
} lsc_table;

// The 2D phase-detection record. Gaps are written only by clearing the whole record.
typedef struct pdaf_2d_record {
	uint16_t pd_header_0;
	uint8_t cleared_0[8];
	uint16_t pd_header_1;
	uint16_t pd_header_2;
	uint16_t pd_map_0[475]; // 221 slots used
	uint16_t pd_map_1[475]; // 221 slots used
	uint16_t pd_table[48];
	uint8_t cleared_1[306];
	uint16_t pd_trailer_0;
	uint16_t pd_trailer_1;
	uint16_t pd_trailer_2;
} pdaf_2d_record;

typedef struct e_ctrl {
	uint8_t host_0[40];
	uint8_t *buffer;     // first byte of the OTP image read by the host
	int32_t buffer_size; // bytes in the OTP image
	uint8_t host_1[176];

	// calibration_items: which items the plug-in has found valid, 0 or 1
	int32_t is_insensor;
	int32_t is_afc;
	int32_t is_wbc;
	int32_t is_lsc;
	int32_t is_dpc;
	int32_t is_ois;
	int32_t is_dual;
	uint8_t host_2[28];

	// white balance
	float r_over_g[16]; // module r/g in every slot
	float b_over_g[16]; // module b/g in every slot
	float gr_over_gb;   // 1 / module gb/gr

	// autofocus actuator positions
	int16_t macro_dac;
	int16_t infinity_dac;
	int16_t starting_dac;
	uint8_t host_3[2];
	int32_t af_aux_0;
	int32_t af_aux_1;

	lsc_table lsc_tables[4];
	uint8_t host_4[59332];

	pdaf_2d_record pdaf_2d_block;
	// host-owned bytes follow; their extent is the host's
} e_ctrl;

#ifdef __cplusplus
} // extern "C"
#endif

// Every offset checked where the header is compiled, in C as in C++.
#define VELQA_FIELD_AT(type, field, offset)                                                        \
	static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(lsc_table) == 3540, "lsc_table size");
VELQA_FIELD_AT(lsc_table, host_reserved, 2);
VELQA_FIELD_AT(lsc_table, channel_gain, 4);

static_assert(sizeof(pdaf_2d_record) == 2322, "pdaf_2d_record size");
VELQA_FIELD_AT(pdaf_2d_record, cleared_0, 2);
VELQA_FIELD_AT(pdaf_2d_record, pd_header_1, 10);
VELQA_FIELD_AT(pdaf_2d_record, pd_header_2, 12);
VELQA_FIELD_AT(pdaf_2d_record, pd_map_0, 14);
VELQA_FIELD_AT(pdaf_2d_record, pd_map_1, 964);
VELQA_FIELD_AT(pdaf_2d_record, pd_table, 1914);
VELQA_FIELD_AT(pdaf_2d_record, cleared_1, 2010);
VELQA_FIELD_AT(pdaf_2d_record, pd_trailer_0, 2316);
VELQA_FIELD_AT(pdaf_2d_record, pd_trailer_1, 2318);
VELQA_FIELD_AT(pdaf_2d_record, pd_trailer_2, 2320);

#undef VELQA_FIELD_AT

static_assert(alignof(e_ctrl) >= 4, "e_ctrl alignment");

// The record as the 32-bit ARM host lays it out.
#define VELQA_ECTRL_AT(field, offset)                                                              \
	static_assert(sizeof(void *) != 4 || offsetof(e_ctrl, field) == (offset), #field)

VELQA_ECTRL_AT(buffer, 40);
VELQA_ECTRL_AT(buffer_size, 44);
VELQA_ECTRL_AT(host_1, 48);
VELQA_ECTRL_AT(is_insensor, 224);
VELQA_ECTRL_AT(is_afc, 228);
VELQA_ECTRL_AT(is_wbc, 232);
VELQA_ECTRL_AT(is_lsc, 236);
VELQA_ECTRL_AT(is_dpc, 240);
VELQA_ECTRL_AT(is_ois, 244);
VELQA_ECTRL_AT(is_dual, 248);
VELQA_ECTRL_AT(host_2, 252);
VELQA_ECTRL_AT(r_over_g, 280);
VELQA_ECTRL_AT(b_over_g, 344);
VELQA_ECTRL_AT(gr_over_gb, 408);
VELQA_ECTRL_AT(macro_dac, 412);
VELQA_ECTRL_AT(infinity_dac, 414);
VELQA_ECTRL_AT(starting_dac, 416);
VELQA_ECTRL_AT(host_3, 418);
VELQA_ECTRL_AT(af_aux_0, 420);
VELQA_ECTRL_AT(af_aux_1, 424);
VELQA_ECTRL_AT(lsc_tables, 428);
VELQA_ECTRL_AT(lsc_tables[1], 3968);
VELQA_ECTRL_AT(lsc_tables[2], 7508);
VELQA_ECTRL_AT(lsc_tables[3], 11048);
VELQA_ECTRL_AT(lsc_tables[0].channel_gain[0], 432);
VELQA_ECTRL_AT(lsc_tables[0].channel_gain[1], 1316);
VELQA_ECTRL_AT(lsc_tables[0].channel_gain[2], 2200);
VELQA_ECTRL_AT(lsc_tables[0].channel_gain[3], 3084);
VELQA_ECTRL_AT(host_4, 14588);
VELQA_ECTRL_AT(pdaf_2d_block, 73920);
VELQA_ECTRL_AT(pdaf_2d_block.pd_map_0[221], 74376);
VELQA_ECTRL_AT(pdaf_2d_block.pd_map_1, 74884);
VELQA_ECTRL_AT(pdaf_2d_block.pd_map_1[221], 75326);
VELQA_ECTRL_AT(pdaf_2d_block.pd_table, 75834);
VELQA_ECTRL_AT(pdaf_2d_block.cleared_1, 75930);
VELQA_ECTRL_AT(pdaf_2d_block.pd_trailer_2, 76240);
static_assert(sizeof(void *) != 4 || sizeof(e_ctrl) >= 76242, "e_ctrl size");

#undef VELQA_ECTRL_AT
