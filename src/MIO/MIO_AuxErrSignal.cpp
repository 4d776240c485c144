// "aux-err" signal of the auxiliary-FPGA channels.
#include "MIO/MIO_AuxErrSignal.h"

#include <cstdint>

#include "MIO/MIO_SignalHub.h"

void MIO_EmitAuxErr(int slot) {
  // The slot travels in the pointer-sized user data; nothing to destroy.
  qv_sigslot_emit("aux-err", reinterpret_cast<void*>(static_cast<intptr_t>(slot)), nullptr);
}
