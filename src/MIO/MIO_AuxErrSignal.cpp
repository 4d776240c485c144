// "aux-err" signal of the auxiliary-FPGA channels.
#include "MIO_AuxErrSignal.h"

#include "MIO_Log.h"

void MIO_EmitAuxErr(int slot) { LOG_ERROR("aux-err slot %d", slot); }
