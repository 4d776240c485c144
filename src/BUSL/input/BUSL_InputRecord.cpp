// Input records: the life of an input as its card comes and goes, and the record reads and
// general updates of the input commands.
#include <cstdio>
#include <cstring>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/input/BUSL_EdidFile.h"
#include "BUSL/input/BUSL_InputInternal.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

using input_detail::CheckFit;
using input_detail::InputLock;
using input_detail::ReloadTiming;
using input_detail::SaveRecord;
using input_detail::StoreTiming;
using input_detail::ValidId;

namespace {

constexpr int kCapacityNone = 255;

}  // namespace

namespace input_detail {

void ReloadTiming(BUSL_InputData& in) {
  if (!in.input) return;
  const DAT_DataClass& r = *in.input;
  vedio_timing_t t{};
  t.id = static_cast<uint8_t>(in.input_id);
  t.HTotal = static_cast<uint16_t>(r.GetObject3Int("timing", "horizontal", "totalTime", 2200));
  t.HSync = static_cast<uint16_t>(r.GetObject3Int("timing", "horizontal", "sync", 44));
  t.HActive = static_cast<uint16_t>(r.GetObject3Int("timing", "horizontal", "addrTime", 1920));
  t.HFrontporch = static_cast<uint16_t>(r.GetObject3Int("timing", "horizontal", "frontPorch", 88));
  t.HPolarity = r.GetObject3Int("timing", "horizontal", "syncPolarity", 0) ? NEGATIVE : POSITIVE;
  t.VTotal = static_cast<uint16_t>(r.GetObject3Int("timing", "vertical", "totalTime", 1125));
  t.VSync = static_cast<uint16_t>(r.GetObject3Int("timing", "vertical", "sync", 5));
  t.VActive = static_cast<uint16_t>(r.GetObject3Int("timing", "vertical", "addrTime", 1080));
  t.VFrontporch = static_cast<uint16_t>(r.GetObject3Int("timing", "vertical", "frontPorch", 4));
  t.VPolarity = r.GetObject3Int("timing", "vertical", "syncPolarity", 0) ? NEGATIVE : POSITIVE;
  t.freq = static_cast<uint16_t>(r.GetObjectInt("timing", "refreshRate", 6000));
  t.templateOperationType = static_cast<uint16_t>(r.GetObjectInt("timing", "templateOperationType", 0));
  in.timing = t;
}

void StoreTiming(DAT_DataClass& r, const vedio_timing_t& t) {
  r.SetObject3Int("timing", "horizontal", "totalTime", t.HTotal);
  r.SetObject3Int("timing", "horizontal", "sync", t.HSync);
  r.SetObject3Int("timing", "horizontal", "addrTime", t.HActive);
  r.SetObject3Int("timing", "horizontal", "frontPorch", t.HFrontporch);
  r.SetObject3Int("timing", "horizontal", "syncPolarity", t.HPolarity);
  r.SetObject3Int("timing", "vertical", "totalTime", t.VTotal);
  r.SetObject3Int("timing", "vertical", "sync", t.VSync);
  r.SetObject3Int("timing", "vertical", "addrTime", t.VActive);
  r.SetObject3Int("timing", "vertical", "frontPorch", t.VFrontporch);
  r.SetObject3Int("timing", "vertical", "syncPolarity", t.VPolarity);
  r.SetObjectInt("timing", "refreshRate", t.freq);
  r.SetObjectInt("timing", "templateOperationType", t.templateOperationType);
}

namespace {
// Text the records store must be UTF-8: anything else would be printed back as another text.
bool AllTextUtf8(const MIO_JSON* json) {
  for (const MIO_JSON* m = json ? json->child : nullptr; m; m = m->next) {
    if (cJSON_IsString(m) && IsUtf8Format(m->valuestring) != 1) return false;
    if (cJSON_IsObject(m) && !AllTextUtf8(m)) return false;
  }
  return true;
}
}  // namespace

int CheckFit(const DAT_DataClass& rec, const MIO_JSON* json) {
  if (!AllTextUtf8(json)) return -16;
  switch (rec.CheckJson(json)) {
    case DAT_JSON_FITS: return 1;
    case DAT_JSON_REFUSED: return -16;
    default: return -2;
  }
}

bool SaveRecord(const DAT_DataClass& rec) {
  if (rec.Save()) return true;
  LOG_ERROR("save %s failed", rec.dataFileName.c_str());
  return false;
}

}  // namespace input_detail

int BUSL_InputSlotOf(int id) {
  if (!ValidId(id)) return -1;
  return id < 80 ? id / 4 : (id / 4 - 19) * 2 + 19;
}

std::string BUSL_InputDefaultName(int id) {
  char name[32];
  snprintf(name, sizeof name, "input %d-%d", BUSL_InputSlotOf(id) + 1, id % 4 + 1);
  return name;
}

bool BUSL_InputDefaultTiming(int capacity, vedio_timing_t* out) {
  static constexpr vedio_timing_t kTimings[] = {
      {0, 2200, 44, 1920, 88, POSITIVE, 1125, 5, 1080, 4, POSITIVE, 6000, 0},
      {0, 4000, 32, 3840, 48, POSITIVE, 1125, 10, 1080, 3, POSITIVE, 6000, 0},
      {0, 4400, 88, 3840, 176, POSITIVE, 2250, 10, 2160, 8, POSITIVE, 6000, 0},
  };
  if (capacity < 0 || capacity > 2 || !out) return false;
  *out = kTimings[capacity];
  return true;
}

// A card of another capacity or interface type sits in the slot: what the input kept for the
// old card goes. Input write lock held; the crops' backup pairs were dropped before.
int BUSL_InputManage::ResetForNewCard(int id, int capacity) {
  BUSL_InputData& in = InputData[id];
  in.input->SetObjectInt("general", "connectCapacity", capacity);
  vedio_timing_t t{};
  if (BUSL_InputDefaultTiming(capacity, &t)) StoreTiming(*in.input, t);
  in.input->SetObjectString("general", "name", BUSL_InputDefaultName(id).c_str());
  if (in.InputOSD) in.InputOSD->ResetInputOSD();
  std::lock_guard<std::mutex> g(in.leaf);
  // The crop files go, and with them the crops in memory, so that no crop of the old card
  // stays listed or bound.
  if (in.crop_list) in.crop_list->Clear(false);
  MIO_DeleteDirectory((in.path + "crop").c_str());
  return 0;
}

int BUSL_InputManage::CreateInput(int id) {
  BUSL_DeviceManage* dm = device.load();
  if (!ValidId(id) || !dm || !InputData[id].input) return 0;
  BUSL_InputData& in = InputData[id];
  const int slot = BUSL_InputSlotOf(id);
  const int j = id % 4;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  BUSL_SlotInterfaceManage& intf = rec.IntefaceData[j];
  const uint8_t function = intf.type_function.load();
  LOG_DEBUG("input id is %d,fun type is %d;", id, function);
  if (in.IsCreate) return 1;
  if (function == FUNC_IDLE) return 1;

  const uint8_t type = intf.interface_type.load();
  const int capacity = intf.src_cap.load();
  const bool sameCard = in.input->GetObjectInt("general", "connectCapacity", kCapacityNone) == capacity &&
                        intf.interface_type_old.load() == type;
  // The crops of the old card lose their backup partners before they go (no input lock here:
  // the hook locks the partners).
  if (!sameCard)
    if (auto hook = unbindBackup.load()) hook(this, id, 256);

  InputLock lock(*this, id, InputLock::Write);
  DAT_DataClass& r = *in.input;
  {
    std::lock_guard<std::mutex> g(in.leaf);
    in.hot_backup.src_id = static_cast<uint8_t>(r.GetObjectInt("backup", "inputId", 255));
    in.hot_backup.crop_id = static_cast<uint8_t>(r.GetObjectInt("backup", "cropId", 255));
    in.hot_backup.en = static_cast<uint8_t>(r.GetObjectInt("backup", "enable", 0));
    in.hot_backup.type = static_cast<uint8_t>(r.GetObjectInt("backup", "type", 0));
  }
  char name[40] = {};
  if (!r.GetObjectString("general", "name", name, sizeof name) || name[0] == '\0')
    r.SetObjectString("general", "name", BUSL_InputDefaultName(id).c_str());
  r.SetInt("inputId", id);
  r.SetInt("slotId", slot);
  r.SetInt("interfaceId", j);
  r.SetInt("interfaceType", type);
  r.SetInt("modelId", rec.BaseInfo().model_id);
  in.input_id = id;
  if (!sameCard) {
    LOG_DEBUG("input %d: another card, capacity %d type %d", id, capacity, type);
    ResetForNewCard(id, capacity);
  }
  ReloadTiming(in);

  if (rec.RecordInt("cardType", 0) == EN_IN && rec.InterfaceInt(j, "interfaceType", 0) != 0) {
    const std::string kept = KeptEdidPath(id);
    printf("edid path:%s\n", kept.c_str());
    int imported = 0;
    if (MIO_FileExist(kept.c_str())) {
      EDID_File_Info file{};
      snprintf(file.name, sizeof file.name, "%s", kept.c_str());
      imported = ImportOne(id, file, false) == 1 ? 1 : 0;
    }
    r.SetObjectInt("timing", "templateOperationType", imported);
    ReloadTiming(in);
    Func_SetInputTiming(id);
    Func_SetInputCscMode(id);
  }
  r.SetInt("online", 1);
  SaveRecord(r);
  if (in.InputOSD) in.InputOSD->Load(id);
  in.IsCreate = 1;
  return 1;
}

int BUSL_InputManage::DeleteInput(int id) {
  if (!ValidId(id)) return 0;
  BUSL_InputData& in = InputData[id];
  if (!in.IsCreate) return 1;
  OfflineInput(id);
  {
    InputLock lock(*this, id, InputLock::Write);
    {
      std::lock_guard<std::mutex> g(in.leaf);
      if (in.crop_list) in.crop_list->Clear(true);
      in.hot_backup = hot_backup_t{};
    }
    if (in.InputOSD) in.InputOSD->ResetInputOSD();
    MIO_ClearDirectory(in.path.c_str());
    MIO_DeleteFile(KeptEdidPath(id).c_str());
    // The record starts again from its template: the next card finds nothing of this one.
    if (in.input) {
      in.input->Dispose();
      snprintf(in.input->filename, sizeof in.input->filename, "%s", kInputTemplate);
      in.input->Init();
      in.input->dataFileName = in.path + "input.json";
      in.input->SetInt("inputId", id);
      ReloadTiming(in);
    }
  }
  if (auto hook = leaveGroups.load()) hook(id);
  return 1;
}

int BUSL_InputManage::OfflineInput(int id) {
  if (!ValidId(id)) return 0;
  BUSL_InputData& in = InputData[id];
  if (!in.IsCreate) return 1;
  if (auto hook = unbindBackup.load()) hook(this, id, 256);
  InputLock lock(*this, id, InputLock::Write);
  {
    std::lock_guard<std::mutex> g(in.leaf);
    in.input_source.timing_state = 0;
  }
  if (in.input) in.input->SetInt("online", 0);
  in.IsCreate = 0;
  return 1;
}

MIO_JSONPtr BUSL_InputManage::RecordJson(int id) {
  if (!ValidId(id) || !InputData[id].input) return nullptr;
  InputLock lock(*this, id, InputLock::Read);
  return InputData[id].input->DataToJson();
}

bool BUSL_InputManage::InputName(int id, char* name, int size) {
  if (!ValidId(id) || !InputData[id].input || !name || size <= 0) return false;
  InputLock lock(*this, id, InputLock::Read);
  return InputData[id].input->GetObjectString("general", "name", name, size);
}

int BUSL_InputManage::UpdataInputGeneral(const MIO_JSON* json, int id) {
  if (!ValidId(id) || !json || !InputData[id].input) return 0;
  BUSL_InputData& in = InputData[id];
  InputLock lock(*this, id, InputLock::Write);
  if (!in.IsCreate) return -16;
  const int fit = CheckFit(*in.input, json);
  if (fit != 1) return fit;
  in.input->JsonToData(json);
  const int ack = Func_SetInputCscMode(id);
  SaveRecord(*in.input);
  BUSL_MVR_Manage* mvr = BUSL_GetMVRManageInstance();
  if (mvr && mvr->Exists()) {
    mvr->PermitWrite();
    if (BUSL_MVRWindowManage* w = mvr->SearchMVRWin_TypeID(kMVRWinInput, id)) {
      char name[513] = {};
      in.input->GetObjectString("general", "name", name, sizeof name);
      mvr->RenameWindowCaption(w, name);
    }
    mvr->PermitRelease();
  }
  if (ack != 0) {
    LOG_ERROR("Func_SetIntfCscMode error input id is %d", id);
    return -7;
  }
  return 1;
}

int BUSL_InputManage::UpdataInputRes(int id) {
  if (!ValidId(id) || !InputData[id].input) return 0;
  BUSL_InputData& in = InputData[id];
  InputLock lock(*this, id, InputLock::Write);
  const DAT_DataClass& r = *in.input;
  std::lock_guard<std::mutex> g(in.leaf);
  input_source_info_t& s = in.input_source;
  s.HActive = static_cast<uint16_t>(r.GetObjectInt("resolution", "width", 0));
  s.VActive = static_cast<uint16_t>(r.GetObjectInt("resolution", "height", 0));
  s.framerate = static_cast<uint16_t>(r.GetObjectInt("resolution", "refresh", 0));
  s.isInterlace = static_cast<uint8_t>(r.GetObjectInt("resolution", "isInterlace", 0));
  s.bit_Depth = static_cast<uint8_t>(r.GetObjectInt("general", "colorDepth", 0));
  s.color_space = static_cast<uint8_t>(r.GetObjectInt("general", "colorSpace", 0));
  s.sampleRate = static_cast<uint8_t>(r.GetObjectInt("general", "sampleRate", 0));
  s.conncetCapacity = static_cast<uint8_t>(r.GetObjectInt("general", "connectCapacity", 0));
  s.HDCPEncryted = static_cast<uint8_t>(r.GetObjectInt("general", "HDCPEncryted", 0));
  return 1;
}

int BUSL_InputManage::SaveInputResolution(int id) {
  if (!ValidId(id) || !InputData[id].input) return 0;
  BUSL_InputData& in = InputData[id];
  input_source_info_t s;
  {
    std::lock_guard<std::mutex> g(in.leaf);
    s = in.input_source;
  }
  DAT_DataClass& r = *in.input;
  r.SetObjectInt("resolution", "width", s.HActive);
  r.SetObjectInt("resolution", "height", s.VActive);
  r.SetObjectInt("resolution", "refresh", s.framerate);
  r.SetObjectInt("resolution", "isInterlace", s.isInterlace);
  r.SetObjectInt("general", "colorDepth", s.bit_Depth);
  r.SetObjectInt("general", "colorSpace", s.color_space);
  r.SetObjectInt("general", "sampleRate", s.sampleRate);
  r.SetObjectInt("general", "HDCPEncryted", s.HDCPEncryted);
  // "connectCapacity" stays the slot interface's capacity: it tells the next creation whether
  // the same card is back.
  return SaveRecord(r) ? 1 : 0;
}

int BUSL_InputManage::SetInputIsCreatr(int id, int flag) {
  if (!ValidId(id)) return -1;
  InputLock lock(*this, id, InputLock::Write);
  InputData[id].IsCreate = flag ? 1 : 0;
  if (InputData[id].input) InputData[id].input->SetInt("online", flag ? 1 : 0);
  return 0;
}

int BUSL_InputManage::GetInputIsCreatr(int id) {
  if (!ValidId(id)) return 0;
  InputLock lock(*this, id, InputLock::Read);
  return InputData[id].IsCreate.load();
}

int BUSL_InputManage::GetInputInterfaceType(int id) {
  BUSL_DeviceManage* dm = device.load();
  if (!ValidId(id) || !dm) return 0;
  InputLock lock(*this, id, InputLock::Read);
  return dm->SlotData[BUSL_InputSlotOf(id)].InterfaceInt(id % 4, "interfaceType", 0);
}

int BUSL_InputManage::TimingSet(int id, const vedio_timing_t* timing) {
  if (!ValidId(id) || !timing) return -1;
  InputLock lock(*this, id, InputLock::Write);
  InputData[id].timing = *timing;
  return 0;
}

int BUSL_InputManage::TimingGet(int id, vedio_timing_t* timing) {
  if (!ValidId(id) || !timing) return -1;
  InputLock lock(*this, id, InputLock::Read);
  *timing = InputData[id].timing;
  return 0;
}

int BUSL_InputManage::SourceSet(int id, const input_source_info_t* src) {
  if (!ValidId(id) || !src) return -1;
  InputLock lock(*this, id, InputLock::Write);
  std::lock_guard<std::mutex> g(InputData[id].leaf);
  InputData[id].input_source = *src;
  return 0;
}
