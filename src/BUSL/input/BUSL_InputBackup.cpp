// Input backup: hot-backup pairs of the input manager and the device's backup relations.
#include "BUSL/input/BUSL_InputBackup.h"

#include <algorithm>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputInternal.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/screen/BUSL_BackupWalks.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "MIO/MIO_Log.h"

namespace {

// Keeps two independent kinds of input backup. Hot-backup pairs bind two sources, each an input
// with a crop, in both their records; a periodic pass moves layers away when a bound input has no
// signal and back when it returns. Device relations are a list of main and backup inputs in a JSON
// file, mirrored by a look-up copy and a table of used ids, and are applied to genlock and the
// screens after each change. Pair changes are serialised by hotBackupBindMu, relation changes by
// rwlock_inputbackup.
constexpr int kRelationIds = 255;  // relation ids 0..254
constexpr int kGenlockInputLimit = 36;
constexpr const char* kRelationFile = "deviceInputBackList.json";
constexpr const char* kRelationDefault = R"({"deviceId": 0, "enable":0, "type": 0, "backupList":[]})";

bool ValidInput(int id) { return id >= 0 && id < BUSL_INPUT_COUNT; }
bool ValidCrop(int crop) { return crop >= 0 && crop <= 255; }

// An input whose source cannot be read counts as having no signal; the callers accept only the
// value 1.
int SignalOf(const BUSL_InputManage& m, int id) {
  input_source_info_t s;
  return const_cast<BUSL_InputManage&>(m).SourceGet(id, &s) == 0 ? s.timing_state : 0;
}

// Connect capacity of the card interface behind an input.
int CapacityOf(const BUSL_InputManage& m, int id) {
  BUSL_DeviceManage* dm = m.device.load();
  if (!dm) return -1;
  return dm->SlotData[static_cast<size_t>(BUSL_InputSlot(id))].IntefaceData[static_cast<size_t>(id % 4)].src_cap.load();
}

// A missing key or a value that is no number returns false before v is touched, so the -1 or 0 a
// caller has preset stays.
bool ReadInt(const MIO_JSON* o, const char* key, int32_t& v) {
  const MIO_JSON* item = MIO_JSON_GetObjectItem(o, key);
  return cJSON_IsNumber(item) && MIO_JSON_TryGetObjectItemInt(o, key, v);
}

}  // namespace

// ---- Sources ---------------------------------------------------------------------------------

bool BUSL_InputHasCrop(BUSL_InputManage* inputs, int inputId, int cropId) {
  size_pos_info_t r;
  return inputs && ValidInput(inputId) && ValidCrop(cropId) && inputs->CropSearch(inputId, cropId, &r) == 0;
}

// The ids are copied out under the leaf mutex, so callers can loop over them and call
// HotBackupGet, which locks that same mutex.
std::vector<int> BUSL_InputCropIds(BUSL_InputManage* inputs, int inputId) {
  std::vector<int> ids;
  if (!inputs || !ValidInput(inputId)) return ids;
  const BUSL_InputData& in = inputs->InputData[static_cast<size_t>(inputId)];
  std::lock_guard<std::mutex> g(in.leaf);
  if (in.crop_list)
    for (const auto& c : in.crop_list->p_InputCropHead) ids.push_back(c->cropId);
  return ids;
}

namespace {

// The binding of a source inside the records, or null. Caller holds the input's leaf mutex.
hot_backup_t* BindingOf(BUSL_InputData& in, int crop) {
  // The pointer leads into the input's own data and holds only while the leaf mutex does.
  if (crop == kInputCropWhole) return &in.hot_backup;
  BUSL_InputCropManage* c = in.crop_list ? in.crop_list->ListInputcropSearch(crop) : nullptr;
  return c ? &c->hot_backup : nullptr;
}

// Writes a source's binding into its record ("backup" of input.json or of the crop's file)
// and into memory; false, with record and memory as they were, when it cannot be saved.
bool StoreBinding(BUSL_InputManage& m, int id, int crop, const hot_backup_t& hb) {
  BUSL_InputData& in = m.InputData[static_cast<size_t>(id)];
  // The write permit covers the whole change of the record, while the leaf mutex is held only for
  // the short look-ups and not during the save.
  m.PermitWrite(id);
  DAT_DataClass* rec = nullptr;
  {
    std::lock_guard<std::mutex> g(in.leaf);
    if (crop == kInputCropWhole) {
      rec = in.input.get();
    } else if (BUSL_InputCropManage* c = in.crop_list ? in.crop_list->ListInputcropSearch(crop) : nullptr) {
      rec = c->CropData.get();
    }
  }
  bool ok = rec != nullptr;
  if (ok) {
    // The old object is kept so that a failed save can put it back.
    MIO_JSONPtr before = rec->GetObject("backup");
    rec->SetObjectInt("backup", "inputId", hb.src_id);
    rec->SetObjectInt("backup", "cropId", hb.crop_id);
    rec->SetObjectInt("backup", "enable", hb.en);
    rec->SetObjectInt("backup", "type", hb.type);
    ok = rec->Save();
    if (!ok) {
      LOG_ERROR("input %d crop %d: backup not saved", id, crop);
      MIO_JSONPtr wrapped(MIO_JSON_CreateObject());
      if (wrapped && before) {
        // The wrapper takes over ownership, hence the release.
        MIO_JSON_AddItemToObject(wrapped.get(), "backup", before.release());
        rec->JsonToData(wrapped.get());
      }
    } else {
      std::lock_guard<std::mutex> g(in.leaf);
      // Memory follows only after the save succeeded. The binding is looked up again because the
      // leaf mutex was let go in between and the crop may have disappeared.
      if (hot_backup_t* p = BindingOf(in, crop)) *p = hb;
    }
  }
  m.PermitRelease(id);
  return ok;
}

}  // namespace

// Gives a copy, so the caller needs no lock afterwards: -1 for a bad id or null out, -2 when the
// crop does not exist.
int BUSL_InputManage::HotBackupGet(int id, int crop, hot_backup_t* out) const {
  if (!ValidInput(id) || !out) return -1;
  BUSL_InputData& in = const_cast<BUSL_InputData&>(InputData[static_cast<size_t>(id)]);
  std::lock_guard<std::mutex> g(in.leaf);
  const hot_backup_t* hb = BindingOf(in, crop);
  if (!hb) return -2;
  *out = *hb;
  return 0;
}

// With a type other than 0 the crop argument is ignored and one enabled binding on the whole input
// or on some crop is enough for 1. With type 0 only the named crop counts, and an unknown crop
// gives 0.
int BUSL_InputManage::Get_InputBackupEnSta(int id, int crop, int type) {
  if (!ValidInput(id)) return -1;
  hot_backup_t hb;
  if (type != 0) {
    if (HotBackupGet(id, 255, &hb) == 0 && hb.en) return 1;
    for (int c : BUSL_InputCropIds(this, id))
      if (HotBackupGet(id, c, &hb) == 0 && hb.en) return 1;
    return 0;
  }
  return HotBackupGet(id, crop, &hb) == 0 && hb.en ? 1 : 0;
}

namespace {

struct Side {
  int input, crop;
};

// Sets both sides of a pair (or clears them) in their records; on a failed write the first
// side goes back to what it was.
int SetPair(BUSL_InputManage& m, Side a, hot_backup_t ha, Side b, hot_backup_t hb) {
  hot_backup_t oldA, oldB;
  // Both old bindings are read before the first write; a side that does not exist ends the call
  // with nothing changed.
  if (m.HotBackupGet(a.input, a.crop, &oldA) != 0 || m.HotBackupGet(b.input, b.crop, &oldB) != 0) return -1;
  LOG_DEBUG("----->backup set_hotbackup_sta");
  if (!StoreBinding(m, a.input, a.crop, ha)) return BUSL_InputManage::kBackupSaveFailed;
  if (!StoreBinding(m, b.input, b.crop, hb)) {
    // Only the first side needs undoing, since StoreBinding leaves the second as it was when its
    // save fails.
    StoreBinding(m, a.input, a.crop, oldA);
    return BUSL_InputManage::kBackupSaveFailed;
  }
  return 0;
}

// Clears a source's binding and its partner's when the partner points back at it.
int Unbind(BUSL_InputManage& m, Side s) {
  hot_backup_t hb;
  // An unbound source is a success, so unbinding both sides of one pair in turn works: the second
  // call finds nothing left to do.
  if (m.HotBackupGet(s.input, s.crop, &hb) != 0 || !hb.en) return 0;
  Side partner{hb.src_id, hb.crop_id};
  hot_backup_t back;
  // If input 3 names 5 as its partner but 5 is now bound to 8, only 3 is cleared and the pair of 5
  // and 8 stays whole.
  const bool pointsBack = ValidInput(partner.input) && m.HotBackupGet(partner.input, partner.crop, &back) == 0 &&
                          back.en && back.src_id == s.input && back.crop_id == s.crop;
  const int r = pointsBack ? SetPair(m, s, {}, partner, {})
                           : (StoreBinding(m, s.input, s.crop, {}) ? 0 : BUSL_InputManage::kBackupSaveFailed);
  if (r != 0) return r;
  // Layers are told only once the records are saved, so a failed save leaves them matching the
  // binding.
  m.SetLayerSrcTypeToBackup(s.input, s.crop, 0);
  if (pointsBack) m.SetLayerSrcTypeToBackup(partner.input, partner.crop, 0);
  return 0;
}

}  // namespace

// Returns 0 when done, -1 for bad arguments or an unusable source, -2 for different connect
// capacities, -3 when a side is already bound, and kBackupSaveFailed when a record could not be
// written.
int BUSL_InputManage::Func_SetInputBackup(const MIO_JSON* json) {
  int32_t l = -1, lc = -1, r = -1, rc = -1, en = -1;
  if (!json || !ReadInt(json, "srcBackupLeft", l) || !ReadInt(json, "cropBackupLeft", lc) ||
      !ReadInt(json, "srcBackupRight", r) || !ReadInt(json, "cropBackupRight", rc) || !ReadInt(json, "enable", en) ||
      !ValidInput(l) || !ValidInput(r) || !ValidCrop(lc) || !ValidCrop(rc) || (en != 0 && en != 1)) {
    LOG_DEBUG("----->backup InputValid");
    return -1;
  }
  // Held from the checks to the last write, so two requests cannot both find the same source free.
  std::lock_guard<std::mutex> bind(hotBackupBindMu);
  const Side left{l, lc}, right{r, rc};
  if (en != 1) {
    // A pair must come apart also while its main input has no signal or is gone.
    const int a = Unbind(*this, left);
    const int b = Unbind(*this, right);
    // Both sides are attempted even if the first fails; the first error is the one returned.
    return a != 0 ? a : b;
  }
  // Two crops of one input cannot back each other up, and both inputs need a signal at the time of
  // binding.
  if (l == r || !InputData[static_cast<size_t>(l)].IsCreate || !InputData[static_cast<size_t>(r)].IsCreate ||
      SignalOf(*this, l) != 1 || SignalOf(*this, r) != 1 || !BUSL_InputHasCrop(this, l, lc) ||
      !BUSL_InputHasCrop(this, r, rc)) {
    LOG_DEBUG("----->backup InputValid");
    return -1;
  }
  if (CapacityOf(*this, l) != CapacityOf(*this, r)) {
    LOG_DEBUG("----->backup src_cap different");
    return -2;
  }
  if (Get_InputBackupEnSta(l, lc, 0) || Get_InputBackupEnSta(r, rc, 0)) {
    LOG_DEBUG("----->backup src has be used");
    return -3;
  }
  // Each side stores the other one. With left 3 and right 5, input 3 gets src_id 5 and type 1 as
  // the main, and input 5 gets src_id 3 and type 0 as the backup.
  const hot_backup_t main{.src_id = static_cast<uint8_t>(r), .crop_id = static_cast<uint8_t>(rc), .en = 1, .type = 1};
  const hot_backup_t backup{.src_id = static_cast<uint8_t>(l), .crop_id = static_cast<uint8_t>(lc), .en = 1, .type = 0};
  const int ret = SetPair(*this, left, main, right, backup);
  if (ret != 0) return ret;
  SetLayerSrcTypeToBackup(l, lc, 1);
  SetLayerSrcTypeToBackup(r, rc, 1);
  return 0;
}

// Takes hotBackupBindMu itself, so it must not be called with that mutex held. The whole input and
// each of its crops are unbound separately, since each has a binding of its own.
void BUSL_InputManage::ClearInputBackupBind(int id) {
  if (!ValidInput(id)) return;
  std::lock_guard<std::mutex> bind(hotBackupBindMu);
  Unbind(*this, {id, kInputCropWhole});
  for (int c : BUSL_InputCropIds(this, id)) Unbind(*this, {id, c});
}

int BUSL_InputUnbindBackup(BUSL_InputManage* inputs, int inputId, int cropId) {
  if (!inputs || !ValidInput(inputId)) return -1;
  // A crop number above the whole-input value means every binding of the input. This branch comes
  // before the lock because ClearInputBackupBind takes the same mutex.
  if (cropId > kInputCropWhole) {
    inputs->ClearInputBackupBind(inputId);
    return 0;
  }
  std::lock_guard<std::mutex> bind(inputs->hotBackupBindMu);
  return Unbind(*inputs, {inputId, cropId});
}

using input_detail::WalkScreens;

int BUSL_InputManage::SetLayerSrcTypeToBackup(int id, int crop, int enable) {
  if (!ValidInput(id) || !ValidCrop(crop)) return -1;
  uint8_t c = static_cast<uint8_t>(crop), in = static_cast<uint8_t>(id), en = static_cast<uint8_t>(enable ? 1 : 0);
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach1(&c, &in, &en, ForeachScreenLayerSrcTypeToBackup); });
  return 0;
}

int BUSL_InputManage::SetLayerBackupSrcToFreeze(int id, int enable) {
  if (!ValidInput(id)) return -1;
  uint8_t in = static_cast<uint8_t>(id), en = static_cast<uint8_t>(enable ? 1 : 0);
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach1(this, &in, &en, ForeachScreenBackupSrcLayerToFreeze); });
  return 0;
}

void BUSL_InputManage::InputBackupAdaption(int id) {
  if (!ValidInput(id)) return;
  uint8_t in = static_cast<uint8_t>(id);
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach(this, &in, ForeachScreenForBackupParam); });
  // Layers that left a main input come back once its signal does.
  hot_backup_t hb;
  if (HotBackupGet(id, 255, &hb) == 0 && hb.en && hb.type == 1) backupPending[static_cast<size_t>(id)] = 1;
}

void BUSL_InputManage::InputBackupRestore(int id) {
  if (!ValidInput(id)) return;
  uint8_t in = static_cast<uint8_t>(id);
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach(this, &in, ForeachScreenForBackupRestore); });
}

// While a bound input has no signal, each pass walks the screens again. Once the signal is back,
// the exchange clears the pending mark and the restore runs a single time. Drop requests are
// carried out first, so a binding that is to go is no longer acted on.
void BUSL_InputManage::HotBackupPass() {
  // Bindings layer code asked to drop while it held a screen lock.
  for (int id = 0; id < BUSL_INPUT_COUNT; ++id)
    if (backupClearPending[static_cast<size_t>(id)].exchange(0)) ClearInputBackupBind(id);
  for (int id = 0; id < BUSL_INPUT_COUNT; ++id) {
    // The last argument selects any binding of the input; the 0 for the crop plays no part.
    if (Get_InputBackupEnSta(id, 0, 1) != 1) continue;
    if (SignalOf(*this, id) != 1) {
      InputBackupAdaption(id);
    } else if (backupPending[static_cast<size_t>(id)].exchange(0)) {
      InputBackupRestore(id);
    }
  }
}

// ---- Device relations ------------------------------------------------------------------------

namespace {

std::string RelationFile(const BUSL_DeviceManage* dm) { return dm->path + kRelationFile; }

// Null stands for a file that is missing, cannot be parsed or lacks the backupList array, so
// callers have one case to test.
MIO_JSONPtr ReadRelations(const BUSL_DeviceManage* dm) {
  MIO_JSONPtr j(MIO_JSON_FromFile(RelationFile(dm).c_str()));
  if (!cJSON_IsObject(j.get()) || !cJSON_IsArray(MIO_JSON_GetObjectItem(j.get(), "backupList"))) return nullptr;
  return j;
}

// The look-up copy of the relations of a file.
void Refresh(BUSL_DeviceManage* dm, const MIO_JSON* file) {
  std::vector<BUSL_InputBackupRelationEntry> list;
  const MIO_JSON* arr = MIO_JSON_GetObjectItem(file, "backupList");
  for (int i = 0; i < MIO_JSON_GetArraySize(arr); ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(arr, i);
    int32_t id = -1, in = -1, bk = -1;
    if (ReadInt(e, "id", id) && ReadInt(e, "inputId", in) && ReadInt(e, "backupId", bk) && id >= 0 &&
        id < kRelationIds && ValidInput(in) && ValidInput(bk))
      list.push_back({id, in, bk});
  }
  // The list is built before locking, so readers wait only for the move.
  std::lock_guard<std::mutex> g(dm->inputbackup_cache_mu);
  dm->inputbackup_relations = std::move(list);
}

// Rebuilds the table of used ids from the look-up copy, so Refresh has to run first. It also
// filters the ids, which is why they serve as an index here without a test.
void MarkIds(BUSL_DeviceManage* dm) {
  auto& ids = dm->inputbackup_info_t.id_arry;
  ids.fill(0);
  std::lock_guard<std::mutex> g(dm->inputbackup_cache_mu);
  for (const auto& r : dm->inputbackup_relations) ids[static_cast<size_t>(r.id)] = 1;
}

// Sends the enable and type values now in memory, so it comes after they are updated. Callers hold
// rwlock_inputbackup for writing; the relation look-up reached from here uses only
// inputbackup_cache_mu.
void Apply(BUSL_DeviceManage* dm) {
  func_send_inputbackup_relation(dm, dm->inputbackup_info_t.enable, dm->inputbackup_info_t.type, 255, 255);
}

// Relations judge the signal by the slot record, whereas hot-backup pairs ask the input manager's
// source state.
int SignalOfInterface(BUSL_DeviceManage* dm, int input) {
  return dm->SlotData[static_cast<size_t>(BUSL_InputSlot(input))].InterfaceInt(input % 4, "iSignal", 0);
}

}  // namespace

void restore_inputbackup_config(BUSL_DeviceManage* dm) {
  if (!dm) return;
  dm->inputbackup_info_t = device_inputbackup_info_t{};
  MIO_JSONPtr file = ReadRelations(dm);
  if (!file) {
    file.reset(MIO_JSON_Parse(kRelationDefault));
    save_device_inputbackup(dm, file.get());
  }
  // Needed even after the save above, which refreshes the copy only if the file could be written.
  Refresh(dm, file.get());
  MarkIds(dm);
  int32_t v = 0;
  // A value other than 0 or 1 is ignored and the default stays.
  if (ReadInt(file.get(), "enable", v) && (v == 0 || v == 1)) dm->inputbackup_info_t.enable = v;
  if (ReadInt(file.get(), "type", v) && (v == 0 || v == 1)) dm->inputbackup_info_t.type = v;
}

int save_device_inputbackup(BUSL_DeviceManage* dm, const MIO_JSON* json) {
  if (!dm || !json) {
    LOG_ERROR("json is null");
    return -1;
  }
  const std::string file = RelationFile(dm);
  LOG_DEBUG("filename:%s", file.c_str());
  if (!MIO_JSON_ToFile(file.c_str(), json)) return -1;
  // The look-up copy changes only after the file was written, so a failed save leaves it
  // describing the previous relations.
  Refresh(dm, json);
  return 0;
}

// Hands out the lowest free id and marks it used at once, so several new relations in one request
// get different ids: with 0, 1 and 3 taken it gives 2. The caller must restore the table if its
// save fails. -1 means all 255 ids are in use.
int func_get_idle_inputbackup_relation_id(BUSL_DeviceManage* dm) {
  if (!dm) return -1;
  auto& ids = dm->inputbackup_info_t.id_arry;
  for (int i = 0; i < kRelationIds; ++i)
    if (!ids[static_cast<size_t>(i)]) {
      ids[static_cast<size_t>(i)] = 1;
      return i;
    }
  return -1;
}

int func_send_inputbackup_relation(BUSL_DeviceManage* dm, int enable, int type, int input_id, int backup_id) {
  if (!dm) return 0;
  // Genlock follows the relations first; null makes it work on the device's own genlock setting
  // instead of a request.
  dm->update_genlock_inputbackup(nullptr);
  BUSL_ScreenListManage* list = gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr;
  if (!list) return 0;
  inputbackup_relation_t rel;
  rel.input_id = input_id;
  rel.backup_id = backup_id;
  rel.type = type;
  rel.enable = enable;
  adaption_all_screen_for_inputbackup(list, rel);
  return 0;
}

// Either key may be left out and then keeps its setting. -1 reports a malformed value, -2 a value
// above 1, and -4 a failed save, after which the old settings are back in memory.
int BUSL_DeviceManage::device_inputbackup_mode_config(const MIO_JSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  int32_t en = -1, type = -1;
  const bool hasEn = MIO_JSON_GetObjectItem(json, "enable") != nullptr;
  const bool hasType = MIO_JSON_GetObjectItem(json, "type") != nullptr;
  if ((hasEn && !ReadInt(json, "enable", en)) || (hasType && !ReadInt(json, "type", type))) return -1;
  if (en > 1 || type > 1) return -2;
  MIO_WriteGuard lock(rwlock_inputbackup);
  MIO_JSONPtr file = ReadRelations(this);
  const device_inputbackup_info_t before = inputbackup_info_t;
  if (en >= 0) inputbackup_info_t.enable = en;
  if (type >= 0) inputbackup_info_t.type = type;
  if (!file) return 0;
  MIO_JSON_ReplaceItemInObjectCaseSensitive(file.get(), "enable", MIO_JSON_CreateNumber(inputbackup_info_t.enable));
  MIO_JSON_ReplaceItemInObjectCaseSensitive(file.get(), "type", MIO_JSON_CreateNumber(inputbackup_info_t.type));
  if (save_device_inputbackup(this, file.get()) != 0) {
    inputbackup_info_t = before;
    return -4;
  }
  Apply(this);
  return 0;
}

// The caller takes over the tree and has to free it; it is null when the file holds no usable
// relation list.
MIO_JSON* BUSL_DeviceManage::get_device_inputbackup_for_sql() { return ReadRelations(this).release(); }

// Items without an id are added, items with one change that relation. If ids 0 and 2 are in use, a
// new item gets id 1 and an item with id 2 overwrites that entry. One bad item rejects the whole
// request.
int BUSL_DeviceManage::update_device_inputbackup_relation(const MIO_JSON* array) {
  if (!cJSON_IsArray(array)) {
    LOG_ERROR("inputbackup stu is null or pcjson_arry is null");
    return -1;
  }
  MIO_WriteGuard lock(rwlock_inputbackup);
  MIO_JSONPtr file = ReadRelations(this);
  if (!file) return -4;
  MIO_JSON* list = MIO_JSON_GetObjectItem(file.get(), "backupList");
  const int n = MIO_JSON_GetArraySize(array);
  // Every item is checked before anything changes.
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(array, i);
    int32_t in = -1, bk = -1, id = -1;
    const bool hasId = cJSON_IsObject(e) && MIO_JSON_GetObjectItem(e, "id");
    if (!cJSON_IsObject(e) || !ReadInt(e, "inputId", in) || !ReadInt(e, "backupId", bk) ||
        (hasId && !ReadInt(e, "id", id))) {
      LOG_ERROR("inputbackup  pcjson is error input_id[%d], backup_id[%d], id[%d]", in, bk, id);
      return -1;
    }
    const bool known = id >= 0 && id < kRelationIds && inputbackup_info_t.id_arry[static_cast<size_t>(id)];
    // An input cannot back itself up, and an id other than -1 must belong to an existing relation.
    if (!ValidInput(in) || !ValidInput(bk) || in == bk || (id != -1 && !known)) {
      LOG_ERROR("inputbackup  pcjson is error input_id[%d], backup_id[%d], id[%d]", in, bk, id);
      return -2;
    }
  }
  // New ids are claimed while the list is being built, so a later failure has to hand them all
  // back.
  const auto idsBefore = inputbackup_info_t.id_arry;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(array, i);
    int32_t id = -1;
    ReadInt(e, "id", id);
    MIO_JSONPtr item(MIO_JSON_CreateObject());
    for (const char* key : {"inputId", "backupId", "createTime"})
      if (const MIO_JSON* v = MIO_JSON_GetObjectItem(e, key)) MIO_JSON_AddItemToObject(item.get(), key, MIO_JSON_Copy(v));
    if (id == -1) {
      id = func_get_idle_inputbackup_relation_id(this);
      if (id < 0) {
        LOG_ERROR("inputbackup  is error");
        // Earlier items have only changed the parsed tree, which is dropped here; the file is
        // still untouched.
        inputbackup_info_t.id_arry = idsBefore;
        return -3;
      }
      MIO_JSON_AddItemToObject(item.get(), "id", MIO_JSON_CreateNumber(id));
      MIO_JSON_AddItemToArray(list, item.release());
      continue;
    }
    for (int k = 0; k < MIO_JSON_GetArraySize(list); ++k) {
      MIO_JSON* r = MIO_JSON_GetArrayItem(list, k);
      int32_t rid = -1;
      if (!ReadInt(r, "id", rid) || rid != id) continue;
      for (const char* key : {"inputId", "backupId", "createTime"})
        if (const MIO_JSON* v = MIO_JSON_GetObjectItem(item.get(), key)) {
          // Only keys present in the request are replaced, so an entry keeps its createTime when
          // none is sent.
          MIO_JSON_DeleteItemFromObjectCaseSensitive(r, key);
          MIO_JSON_AddItemToObject(r, key, MIO_JSON_Copy(v));
        }
    }
  }
  if (save_device_inputbackup(this, file.get()) != 0) {
    inputbackup_info_t.id_arry = idsBefore;
    return -4;
  }
  Apply(this);
  return 0;
}

namespace {

// Removes the relations the predicate names from the file's list and frees their ids.
template <class Pred>
int RemoveRelations(BUSL_DeviceManage* dm, MIO_JSON* file, Pred drop) {
  MIO_JSON* list = MIO_JSON_GetObjectItem(file, "backupList");
  int removed = 0;
  // Runs from the end because deleting an entry moves the later ones down; going forward would
  // skip the neighbour of each deleted entry.
  for (int k = MIO_JSON_GetArraySize(list) - 1; k >= 0; --k) {
    MIO_JSON* r = MIO_JSON_GetArrayItem(list, k);
    int32_t id = -1, in = -1, bk = -1;
    ReadInt(r, "id", id);
    ReadInt(r, "inputId", in);
    ReadInt(r, "backupId", bk);
    if (!drop(id, in, bk)) continue;
    MIO_JSON_cJSON_DeleteItemFromArray(list, k);
    // The id is free in memory before the file is saved, so callers have to restore the table when
    // saving fails.
    if (id >= 0 && id < kRelationIds) dm->inputbackup_info_t.id_arry[static_cast<size_t>(id)] = 0;
    ++removed;
  }
  return removed;
}

}  // namespace

// All ids are checked before the file is read, so one unknown id cancels nothing. Returns -1 for a
// malformed item, -2 for an id not in use and -4 when the file cannot be read or written.
int BUSL_DeviceManage::cancel_device_inputbackup_relation(const MIO_JSON* array) {
  if (!cJSON_IsArray(array)) {
    LOG_ERROR("inputbackup stu is null or pcjson_arry is null");
    return -1;
  }
  MIO_WriteGuard lock(rwlock_inputbackup);
  std::vector<int> ids;
  for (int i = 0; i < MIO_JSON_GetArraySize(array); ++i) {
    int32_t id = -1;
    if (!ReadInt(MIO_JSON_GetArrayItem(array, i), "id", id)) return -1;
    // Only ids a relation holds: anything else would index the id table out of range.
    if (id < 0 || id >= kRelationIds || !inputbackup_info_t.id_arry[static_cast<size_t>(id)]) return -2;
    ids.push_back(id);
  }
  MIO_JSONPtr file = ReadRelations(this);
  if (!file) return -4;
  const auto idsBefore = inputbackup_info_t.id_arry;
  RemoveRelations(this, file.get(), [&](int id, int, int) { return std::count(ids.begin(), ids.end(), id) > 0; });
  if (save_device_inputbackup(this, file.get()) != 0) {
    inputbackup_info_t.id_arry = idsBefore;
    return -4;
  }
  Apply(this);
  return 0;
}

int BUSL_DeviceManage::check_inputcard_offline_inputbackup(int slot, int input_id) {
  // Exactly one of the two arguments may name something; 255 marks the other as unused, so both
  // set or both 255 is refused.
  if (inputbackup_info_t.enable != 1 || (slot == 255) == (input_id == 255)) {
    LOG_ERROR("inputbackup stu is null or enable[%d]", inputbackup_info_t.enable);
    return -1;
  }
  if (input_id != 255 && !ValidInput(input_id)) return -1;
  if (slot != 255 && (slot < 0 || slot >= kSlotCount)) return -1;
  MIO_WriteGuard lock(rwlock_inputbackup);
  MIO_JSONPtr file = ReadRelations(this);
  if (!file) return -1;
  int removed = 0;
  if (input_id != 255) {
    LOG_DEBUG("inputbackup -- check input_id[%d] offline", input_id);
    // An input reported by itself takes with it each relation that names it, on either side.
    removed = RemoveRelations(this, file.get(), [&](int, int in, int bk) { return in == input_id || bk == input_id; });
  } else {
    LOG_DEBUG("inputbackup -- check slot_id[%d] offline", slot);
    auto gone = [&](int input) {
      return ValidInput(input) && SlotData[static_cast<size_t>(BUSL_InputSlot(input))].RecordInt("modelId", kModelNone) == kModelNone;
    };
    // A relation goes when it touches this slot and either side sits in a slot without a model id.
    // With inputs 3 and 9 paired and 9's card missing, checking 3's slot drops the pair too; with
    // both cards in place it stays.
    removed = RemoveRelations(this, file.get(), [&](int, int in, int bk) {
      for (int j = 0; j < kSlotInterfaces; ++j) {
        const int id = InputIdOfSlot(slot, j);
        if (id >= 0 && (in == id || bk == id) && (gone(in) || gone(bk))) return true;
      }
      return false;
    });
  }
  if (removed && save_device_inputbackup(this, file.get()) != 0) {
    // The failed save left the look-up copy alone, so rebuilding from it marks the freed ids as
    // used again.
    MarkIds(this);
    return -1;
  }
  // Applied also when no relation was removed.
  Apply(this);
  return 0;
}

// Finds the first relation naming the input on either side and picks the side to use; -2 means
// there is none.
int BUSL_DeviceManage::get_valid_inputbackup_relation(int input_id, int* actual_input_id, int* signal_status) {
  if (!ValidInput(input_id) || !actual_input_id || !signal_status) {
    LOG_ERROR("inputbackup stu is null or enable[%d] is error", inputbackup_info_t.enable);
    return -1;
  }
  BUSL_InputBackupRelationEntry rel;
  {
    std::lock_guard<std::mutex> g(inputbackup_cache_mu);
    auto it = std::find_if(inputbackup_relations.begin(), inputbackup_relations.end(),
                           [input_id](const auto& r) { return r.inputId == input_id || r.backupId == input_id; });
    if (it == inputbackup_relations.end()) return -2;
    // Copied so that the signals can be read after the cache mutex is released.
    rel = *it;
  }
  const bool mainSig = SignalOfInterface(this, rel.inputId) == 1;
  const bool backSig = SignalOfInterface(this, rel.backupId) == 1;
  // With main 3 and backup 7, asking for 7 prefers 7 under type 0 but 3 under type 1. The other
  // side is taken only if it has a signal and the preferred one has not; with no signal at all the
  // preferred one is returned.
  const bool askedMain = inputbackup_info_t.type == 1 || rel.inputId == input_id;
  const int first = askedMain ? rel.inputId : rel.backupId;
  const int second = askedMain ? rel.backupId : rel.inputId;
  const bool firstSig = askedMain ? mainSig : backSig;
  const bool secondSig = askedMain ? backSig : mainSig;
  *actual_input_id = firstSig ? first : (secondSig ? second : first);
  // Left untouched when neither side has a signal, so the caller has to preset it.
  if (mainSig || backSig) *signal_status = 90;
  return 0;
}

// With a request, only its inputId is replaced by the input that is usable now. With null, the
// device's genlock setting itself is switched and saved.
int BUSL_DeviceManage::update_genlock_inputbackup(MIO_JSON* json) {
  if (inputbackup_info_t.enable != 1 || !GenlockInfo.en || GenlockInfo.type != 1) return -1;
  int current = GenlockInfo.input_id;
  if (json) {
    int32_t in = -1;
    if (!ReadInt(json, "inputId", in)) return -1;
    current = in;
  }
  int actual = current, signal = 0;
  if (get_valid_inputbackup_relation(current, &actual, &signal) != 0) return -1;
  // The input chosen through the relation must be below 36 to serve as genlock source; otherwise
  // nothing changes.
  if (actual >= kGenlockInputLimit) return -1;
  if (json) {
    MIO_JSON_ReplaceItemInObjectCaseSensitive(json, "inputId", MIO_JSON_CreateNumber(actual));
    return 0;
  }
  // -1 here only says that the current input stays, not that something failed.
  if (actual == current) return -1;
  LOG_DEBUG("inputbackup --update genlockInfo input_id[%d], actual_input_id[%d]", current, actual);
  GenlockInfo.input_id = static_cast<uint8_t>(actual);
  if (GelockData) {
    GelockData->SetInt("inputId", actual);
    GelockData->SaveDataToJSON((path + "deviceGenlock.json").c_str());
  }
  return 0;
}
