/*
 * Builds the expected log of a whole pass from the line helpers, to be compared line by line with
 * what LogCapture collected. goodModulePass opens with passStart, then puts each section's lines
 * between its entry and exit. The texts carry the values OtpImage::goodModule() stores, such as
 * mid 5 and date 18/6/30, so a change on one side needs the same change on the other.
 */
#include "tests/support/expected_log.h"

#include <string>

namespace velqa::test {

LogLines passStart(int bufferSize)
{
	// Only this entry line has error priority; the byte count and the closing :X are info, and
	// LogLine equality compares priorities too.
	return { error(std::string(kPass) + ":E\n"),
		 info(std::string(kPass) +
		      ":Total bytes in OTP buffer: " + std::to_string(bufferSize) + "\n") };
}

LogLines goodModulePass()
{
	const LogLine valid = flagLine(1);
	return concat({
	        passStart(3761),
	        bracket("velqa_read_moduleinfo",
	                { valid,
	                  info("velqa_read_moduleinfo:module info: mid:5, pname:AB, ver:0x10, "
	                       "Y/M/D:(18/6/30), addr:0x0 0x0 0x0 0x0 0x0 0x0, "
	                       "id:0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0, flag:0x0 0x0 0x0\n") }),
	        bracket("velqa_format_wbcdata",
	                { valid, info("velqa_format_wbcdata:awb r/g:0.527370 b/g:0.595797 "
	                              "gb/gr:1.006354 ; "
	                              "Goldon r/g:0.517595 b/g:0.586021 gb/gr:1.000489;\n") }),
	        bracket("velqa_format_afcdata",
	                { valid, info("velqa_format_afcdata:afc macro_dac:400 infinity_dac:100 "
	                              "starting_dac:50\n") }),
	        bracket("velqa_format_lscdata", { valid }),
	        bracket("velqa_format_2dpdafdata", { valid }),
	        bracket("velqa_format_dualdata",
	                { valid, info("velqa_format_dualdata:Dual calibration data size :419\n\n"),
	                  info("write_dualcam_cali_flag:Dual calibration data size :2\n\n"), valid,
	                  info("velqa_format_dualdata:Dual calibration data size :419\n\n") }),
	        bracket("velqa_format_aecdata", { valid }),
	        { info(std::string(kPass) + ":X\n") },
	});
}

} // namespace velqa::test
