// Screen-wide walks: callbacks for a walk of the screen list (node content: the screen record)
// that make every screen re-examine its layers or its outputs after something outside it
// changed (an input's resolution or signal, a deleted input or source, a crop, a backup switch,
// an output card that came back or lost an output).
//
// Locks: the initiator holds the screen list's lock (read for the source walks, write for the
// hot-plug walks) and the list mutex for the whole walk; each callback takes its screen's
// write lock inside and, for layer matters, walks the PGM layer set with the layer callback of
// BUSL_LayerManage.h. Every callback returns 1 (the walk goes on).
#pragma once

#include <atomic>
#include <cstdint>

#include "MIO/MIO_ZList.h"

// Set when a screen on a returning card shows a background: the hot-plug handling waits before
// it re-sends the blenders and the background enable, and clears it.
extern std::atomic<uint8_t> flag_osd_delay;

// param: the input id (uint8_t): layers showing the input adapt to its new resolution.
int ForeachScreenForInputParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// owner: the source id (int), param: the crop id (uint8_t, 255 any), param1: the source type
// (int): layers of that source and crop are placed again.
int ForeachAdationScreenLayer(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                              void* param1);
// Same arguments: layers of a deleted source or crop become idle.
// IP layers of a stream (owner: int stream id) refresh their decoder parameters; PGM, then
// the non-time set.
int foreach_screen_ipclayer_decodeparam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// PGM montage layers of template *owner switch to template *param.
int ForeachSetScreenLayerTemplateId(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
int ForeachScreenLayerSourceTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner,
                                       void* param, void* param1);
// param: the input id (uint8_t): layers of an input that lost its signal.
int ForeachScreenForSrcMissingParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// owner: the crop id (uint8_t), param: the input id (uint8_t), param1: the enable (uint8_t):
// layers of the bound source take (1) or leave (0) their backup source type.
int ForeachScreenLayerSrcTypeToBackup(ZListClass*, ZNodeClass* node, int, void* owner,
                                      void* param, void* param1);
// param: the input id (int): every layer showing that input (source type input) is removed
// from the PGM set, its scalers released; idle layers stay whatever their stored id.
int ForeachScreenForInputDelete(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// param: the output id (int): interfaces bound to that output become unbound (output 255,
// saved); the screen keeps its other outputs.
int ForeachScreenDeleteInvalidOutput(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// param: the slot (uint8_t): a screen with an output on the returning card sends it its
// layers, background, screen ids, free-run reference and genlock enables again; every screen
// re-sends its effect block.
int ForeachScreenForSlotId(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// param: the slot (uint8_t): the background enable of a screen on the returning card again.
int ForeachScreenOSDBlenderForSlotId(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
