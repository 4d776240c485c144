// Hand-over of card error reports from the auxiliary-FPGA receive threads to the signal/slot
// hub: one "aux-err" signal per slot, the slot number carried as the user data.
#pragma once

// Emits "aux-err" for slot. Called on a channel's receive thread; never blocks on listeners.
void MIO_EmitAuxErr(int slot);
