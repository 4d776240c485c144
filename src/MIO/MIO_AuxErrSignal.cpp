// "aux-err" signal of the auxiliary-FPGA channels.
#include "MIO_AuxErrSignal.h"

#include <cstdint>

#include "MIO_Log.h"
#include "MIO_SignalHub.h"

// The slot number travels as the message's user data itself: nothing to free.
void MIO_EmitAuxErr(int slot) {
  LOG_DEBUG("aux-err slot %d", slot);
  qv_sigslot_emit("aux-err", reinterpret_cast<void*>(static_cast<intptr_t>(slot)), nullptr);
}
