// The screen and layer walks of the input backup: freezing the layers of an input around a
// switch, switching them to the bound backup (and back to the chosen source when its signal
// returns), and applying the device's backup relations to every input layer.
//
// Locks: as the other screen walks (BUSL_ScreenWalks.h): the initiator holds the screen
// list's read lock and the list mutex; each screen callback takes its screen's write lock and
// walks the PGM layer set. Layer callbacks read bindings and signals through the layer
// chassis (leaf reads), never an input's own lock.
#pragma once

#include <cstdint>

#include "MIO/MIO_ZList.h"

class BUSL_LayerManage;
class BUSL_ScreenListManage;
struct inputbackup_relation_t;

// param: input id (uint8_t), param1: enable (uint8_t).
int ForeachScreenBackupSrcLayerToFreeze(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                        void* param1);
int ForeachBackupSrcLayerToFreeze(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                  void* param1);
// param: input id (uint8_t): layers of a bound input without signal take its backup.
int ForeachScreenForBackupParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
int ForeachLayerForBackupParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// param: input id (uint8_t): layers showing the backup of that (main) input, which has a
// signal again, go back to it.
int ForeachScreenForBackupRestore(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// relation: inputbackup_relation_t*.
int foreach_screen_inputbackup(ZListClass*, ZNodeClass* node, int, void* owner, void* relation);
int foreach_screen_inputbackup_release(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
int foreach_layer_for_inputbackup(ZListClass*, ZNodeClass* node, int, void* owner, void* relation);

// The layer takes the source now in its record: its scalers are placed again for it.
void LayerhotBackupSourceChg(BUSL_LayerManage* layer);

// Both relation walks with 70 ms between them, under the list's read lock.
void adaption_all_screen_for_inputbackup(BUSL_ScreenListManage* list, const inputbackup_relation_t& relation);
