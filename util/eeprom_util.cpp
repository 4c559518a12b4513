// Stand-in for the camera host's utility library, for machines that lack the host's own.
// The plug-in only binds these addresses into its descriptor; a host may call them, and they
// do nothing but succeed.

#include "host/descriptor.h"

extern "C" {

int eeprom_autofocus_calibration(e_ctrl *)
{
	return 0;
}

int eeprom_whitebalance_calibration(e_ctrl *)
{
	return 0;
}

int eeprom_lensshading_calibration(e_ctrl *)
{
	return 0;
}

} // extern "C"
