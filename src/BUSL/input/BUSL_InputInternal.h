// Helpers the input manager's source files share; not for other components.
#pragma once

#include <string>

#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_JSON.h"

namespace input_detail {

inline bool ValidId(int id) { return id >= 0 && id < BUSL_INPUT_COUNT; }

// An input's lock held for one scope.
class InputLock {
 public:
  enum Mode { Read, Write };
  InputLock(BUSL_InputManage& m, int id, Mode mode) : m_(m), id_(id) {
    if (mode == Write) m_.PermitWrite(id_);
    else m_.PermitRead(id_);
  }
  ~InputLock() { m_.PermitRelease(id_); }
  InputLock(const InputLock&) = delete;
  InputLock& operator=(const InputLock&) = delete;

 private:
  BUSL_InputManage& m_;
  int id_;
};

// Walks every screen under the screen list's read lock; false without a screen list.
template <class Walk>
bool WalkScreens(BUSL_ScreenListManage* list, Walk walk) {
  if (!list || !list->p_ScreenHead) return false;
  list->PermitRead();
  walk(*list->p_ScreenHead);
  list->PermitRelease();
  return true;
}

// The record's "timing" into in.timing (under the input's lock).
void ReloadTiming(BUSL_InputData& in);
// Writes a timing into the record's "timing" object.
void StoreTiming(DAT_DataClass& rec, const vedio_timing_t& t);

// How a client object fits a record: 1 fits, -2 a member of the wrong type (or not an
// object), -16 a value the record refuses. Keys the record does not know are dropped.
int CheckFit(const DAT_DataClass& rec, const MIO_JSON* json);

// Saves the record; logs a failure.
bool SaveRecord(const DAT_DataClass& rec);

}  // namespace input_detail
