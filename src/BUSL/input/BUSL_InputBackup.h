// Input backup: hot-backup pairs of inputs (and their crops), kept in both sources' records,
// and the device's backup relations, kept in <device path>deviceInputBackList.json.
//
// Pairs: the operations are the input manager's (declared in BUSL_InputManage.h, written in
// BUSL_InputBackup.cpp). Every hot_backup_t is guarded by its input's leaf mutex (copy-out
// reads, so layer code holding screen locks may read them) and written with its record under
// the input's write lock; a binding is made or removed under hotBackupBindMu, taken first.
// Record of a pair: the "backup" object {"inputId", "cropId", "enable", "type"} of the input's
// input.json (crop 255) or of the crop's file.
//
// Relations: operations of the device manager (declared in BUSL_DeviceManage.h). Changes hold
// rwlock_inputbackup for writing; the look-up reads an in-memory copy of the file under a leaf
// mutex, so it may run inside the apply walk (screens and layers) that a change starts.
#pragma once

#include <vector>

#include "BUSL/input/BUSL_InputManage.h"
#include "MIO/MIO_JSON.h"

class BUSL_DeviceManage;

// Handed to the screens: input and backup 255 mean every relation.
struct inputbackup_relation_t {
  int input_id = 255;
  int backup_id = 255;
  int type = 0;
  int id = 0;
  int enable = 0;
};

// Whether the input has a crop of that id; 255 (the whole input) always counts.
bool BUSL_InputHasCrop(BUSL_InputManage* inputs, int inputId, int cropId);
// The crop ids of an input in list order (leaf mutex only).
std::vector<int> BUSL_InputCropIds(BUSL_InputManage* inputs, int inputId);
// The input manager's unbindBackup hook: crop 0..254, 255 the whole input, 256 the input and
// all its crops; both sides of each pair. 0, -1 bad id, kBackupSaveFailed.
int BUSL_InputUnbindBackup(BUSL_InputManage* inputs, int inputId, int cropId);

// Loads the device's relations at start (the default file is written when missing).
void restore_inputbackup_config(BUSL_DeviceManage* dm);
// Writes the relation file atomically; 0, -1 without JSON or when the write failed.
int save_device_inputbackup(BUSL_DeviceManage* dm, const MIO_JSON* json);
// Reserves the lowest free relation id 0..254; -1 when none is free.
int func_get_idle_inputbackup_relation_id(BUSL_DeviceManage* dm);
