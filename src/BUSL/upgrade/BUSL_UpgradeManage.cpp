// Firmware upgrade manager: the entry list, the run's threads and counters, the progress report.
#include "BUSL/upgrade/BUSL_UpgradeManage.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "MIO/MIO_Log.h"

uint8_t UpgradeLoad(const uint8_t& b) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed);
}
void UpgradeStore(uint8_t& b, uint8_t v) {
  std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed);
}

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  auto m = std::make_unique<BUSL_UpgradeManage>();
  printf("SUCCESS:%s - %s:Upgrade Init\n", __FILE__, __func__);
  return m;
}

BUSL_UpgradeManage::~BUSL_UpgradeManage() { WaitFinished(); }

void BUSL_UpgradeManage::Init() {
  std::lock_guard<std::mutex> lock(list_mutex);
  p_CfgListHead.clear();
  sta = 0;
  if (!port.nowMs) port = BUSL_UpgradeRootPort();
}

void BUSL_UpgradeManage::Dispose() { WaitFinished(); }

void BUSL_UpgradeManage::WaitFinished() {
  if (thread_.joinable()) thread_.join();
}

int BUSL_UpgradeManage::PermitTryWrite() { return upgrade_mutex.try_lock() ? 0 : 1; }
void BUSL_UpgradeManage::PermitRelease() { upgrade_mutex.unlock(); }

void BUSL_InitFWUpgradeModel(BUSL_UpgradeManage* manager) {
  if (!manager || manager->sta) return;
  std::lock_guard<std::mutex> lock(manager->list_mutex);
  manager->p_CfgListHead.clear();
}

uint16_t BUSL_UpgradeManage::AuxModel() const {
  uint16_t m = port.auxModelId ? port.auxModelId() : 0;
  return m ? m : kModelIdAuxBoard;
}

uint16_t BUSL_UpgradeManage::BackMcuModel() const {
  uint16_t m = port.backMcuModelId ? port.backMcuModelId() : 0;
  return m ? m : kModelIdBackMcu;
}

UpgradeCardType_e BUSL_UpgradeManage::CardClass(uint16_t id) const {
  if (id >= 0x7B00 && id <= 0x7B09) return UPD_INPUT;
  if (id >= 0x7B40 && id <= 0x7B4A) return UPD_OUTPUT;
  if (id == AuxModel()) return UPD_AUX;
  if (id == kModelIdBackMcu || id == BackMcuModel()) return UPD_BACKBOARD;
  return UPD_IDLE;
}

int BUSL_UpgradeManage::AddCfgFile(const BUSL_UpgradeCfgInfo& entry) {
  if (sta) return -1;
  std::lock_guard<std::mutex> lock(list_mutex);
  UpgradeCardType_e cls = CardClass(entry.model_id);
  bool slotted = cls == UPD_INPUT || cls == UPD_OUTPUT;
  // Slots beyond 0..60 would address the auxiliary board, the back board or every card.
  if (slotted && entry.slot_list[0] >= kUpgradeSlots) {
    BUSL_UpgradeCfgInfo refused = entry;
    refused.slot_num = 1;
    refused.refused = 1;
    refused.result[0] = UPD_INFO_ERROR;
    LOG_ERROR("upgrade section refused: slot %d out of range (model 0x%04x)", entry.slot_list[0],
              entry.model_id);
    p_CfgListHead.push_back(refused);
    return 0;
  }
  for (auto& listed : p_CfgListHead) {
    if (listed.refused || listed.model_id != entry.model_id || listed.chip_type != entry.chip_type)
      continue;
    uint8_t slot = entry.slot_list[0];
    for (int i = 0; i < listed.slot_num; ++i)
      if (listed.slot_list[i] == slot) return 0;  // already listed
    if (listed.slot_num < kUpgradeSlots) listed.slot_list[listed.slot_num++] = slot;
    return 0;
  }
  BUSL_UpgradeCfgInfo added = entry;
  added.slot_num = 1;
  added.refused = 0;
  p_CfgListHead.push_back(added);
  return 0;
}

uint16_t BUSL_UpgradeManage::get_upgrade_listsize() const {
  std::lock_guard<std::mutex> lock(list_mutex);
  return static_cast<uint16_t>(p_CfgListHead.size());
}

int64_t BUSL_UpgradeManage::Now() const {
  if (port.nowMs) return port.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BUSL_UpgradeManage::Sleep(int64_t ms) const {
  if (ms <= 0) return;
  if (port.sleepMs)
    port.sleepMs(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void BUSL_UpgradeManage::UpdateItemInc() {
  std::lock_guard<std::mutex> lock(update_mutex);
  ++update_cur_item;
  if (update_total_item) {
    int p = update_cur_item * 100 / update_total_item;
    all_update_process = static_cast<uint8_t>(p > 100 ? 100 : p);
  }
}

int BUSL_UpgradeManage::FirmwareUpgrade() {
  if (sta) return 1;
  WaitFinished();  // the last run's thread has already set sta 0 and is ending
  if (port.sendReportUpgrade) port.sendReportUpgrade();
  {
    std::lock_guard<std::mutex> lock(update_mutex);
    all_update_process = 0;
    update_total_item = static_cast<uint8_t>(p_CfgListHead.size());
    update_cur_item = 0;
  }
  {
    std::lock_guard<std::mutex> lock(ctrl_mutex);
    ctrlfile_trans_flag = 0;
  }
  sta = 1;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    LOG_ERROR("upgrade thread cannot be started");
    sta = 0;
  }
  return 1;
}

void BUSL_UpgradeManage::Run() {
  // The list does not change while sta is 1; each side writes only its own entries.
  std::vector<BUSL_UpgradeCfgInfo>& list = p_CfgListHead;
  auto side = [this, &list](UpgradeCardType_e cls) {
    for (auto& e : list) {
      if (CardClass(e.model_id) != cls) continue;
      if (!e.refused) Upgrade_Handle(e);
      UpdateItemInc();
    }
  };
  std::thread input([&] { side(UPD_INPUT); });
  side(UPD_OUTPUT);
  input.join();
  for (auto& e : list) {
    UpgradeCardType_e cls = CardClass(e.model_id);
    if (cls == UPD_INPUT || cls == UPD_OUTPUT) continue;
    if (!e.refused) Upgrade_Handle(e);
    UpdateItemInc();
  }
  LOG_INFO("upgrade multi all over wait to finish");
  Sleep(timing.endWaitMs);
  all_update_process = 100;
  {
    std::lock_guard<std::mutex> lock(ctrl_mutex);
    ctrlfile_trans_flag = 0;
  }
  sta = 0;
  LOG_INFO("upgrade all over finish");
}

uint8_t GetUpgradeTotalPercent() {
  if (!gpVexlarBox || !gpVexlarBox->UpgradeManage) return 0;
  return gpVexlarBox->UpgradeManage->TotalPercent();
}

void ExeFirmwareUpdatingBlock() {
  while (IsExeFirmwareUpdating()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// -- progress report ----------------------------------------------------------------------

namespace {

MIO_JSON* Section(const BUSL_UpgradeCfgInfo& e, uint8_t result) {
  MIO_JSON* s = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(s, "code", MIO_JSON_CreateNumber(e.chip_type));
  MIO_JSON_AddItemToObject(s, "name", MIO_JSON_CreateString(e.name));
  MIO_JSON_AddItemToObject(s, "version", MIO_JSON_CreateString("1.0.0.0"));
  MIO_JSON_AddItemToObject(s, "filePath", MIO_JSON_CreateString(e.filepath));
  MIO_JSON_AddItemToObject(s, "rate", MIO_JSON_CreateNumber(UpgradeLoad(e.percent)));
  MIO_JSON_AddItemToObject(s, "result", MIO_JSON_CreateNumber(result));
  return s;
}

// Replaces (or adds) a member, matching its name without regard to case.
void Put(MIO_JSON* object, const char* key, MIO_JSON* value) {
  MIO_JSON_DeleteItemFromObject(object, key);
  MIO_JSON_AddItemToObject(object, key, value);
}

void PutSections(MIO_JSON* card, MIO_JSON* sections) {
  if (!card || !cJSON_IsObject(card)) {
    MIO_JSON_Delete(sections);
    return;
  }
  Put(card, "sections", sections);
}

using SlotMap = std::map<int, std::map<int32_t, const BUSL_UpgradeCfgInfo*>>;

void PutSlotted(MIO_JSON* item, const char* key, const SlotMap& map) {
  MIO_JSON* cards = MIO_JSON_GetObjectItem(item, key);
  if (!cards || !cJSON_IsArray(cards)) return;
  MIO_JSON* bySlot[kUpgradeSlots] = {};
  for (int i = 0; i < MIO_JSON_GetArraySize(cards); ++i) {
    MIO_JSON* c = MIO_JSON_GetArrayItem(cards, i);
    int32_t slot = -1;
    if (c && MIO_JSON_TryGetObjectItemInt(c, "slotId", slot) && slot >= 0 && slot < kUpgradeSlots)
      bySlot[slot] = c;
  }
  for (const auto& [slot, chips] : map) {
    if (slot < 0 || slot >= kUpgradeSlots || !bySlot[slot]) continue;
    MIO_JSON* sections = MIO_JSON_CreateArray();
    for (const auto& [chip, e] : chips) {
      uint8_t result = 0;
      for (int i = 0; i < e->slot_num; ++i)
        if (e->slot_list[i] == slot) {
          result = UpgradeLoad(e->result[i]);
          break;
        }
      MIO_JSON_AddItemToArray(sections, Section(*e, result));
    }
    PutSections(bySlot[slot], sections);
  }
}

}  // namespace

MIO_JSON* BUSL_UpgradeManage::report_list() {
  std::lock_guard<std::mutex> lock(list_mutex);
  if (!jsonDevArray) return nullptr;
  MIO_JSON* doc = MIO_JSON_Copy(jsonDevArray.get());
  if (!doc) {
    LOG_ERROR("jsonDevArray is null\n");
    return nullptr;
  }
  MIO_JSON* item = MIO_JSON_GetArrayItem(doc, 0);
  if (!item || !cJSON_IsObject(item)) return doc;
  Put(item, "processStatus", MIO_JSON_CreateNumber(sta.load()));
  Put(item, "totalRate", MIO_JSON_CreateNumber(TotalPercent()));

  std::vector<const BUSL_UpgradeCfgInfo*> ctrl, aux, mvr, back;
  SlotMap inputs, outputs;
  const uint16_t auxModel = AuxModel(), mcuModel = BackMcuModel();
  for (const auto& e : p_CfgListHead) {
    if (e.model_id == kModelIdMainCtrl) {
      ctrl.push_back(&e);
    } else if (e.model_id >= 0x7B00 && e.model_id <= 0x7B09) {
      for (int i = 0; i < e.slot_num; ++i) inputs[e.slot_list[i]][e.chip_type] = &e;
    } else if (e.model_id == auxModel) {
      aux.push_back(&e);
    } else if (e.model_id == kModelIdMvrCard) {
      mvr.push_back(&e);
    } else if (e.model_id == mcuModel) {
      back.push_back(&e);
    } else {
      for (int i = 0; i < e.slot_num; ++i) outputs[e.slot_list[i]][e.chip_type] = &e;
    }
  }
  auto single = [item](const char* key, const std::vector<const BUSL_UpgradeCfgInfo*>& list) {
    MIO_JSON* card = MIO_JSON_GetObjectItem(item, key);
    if (!card) return;
    MIO_JSON* sections = MIO_JSON_CreateArray();
    for (const auto* e : list) MIO_JSON_AddItemToArray(sections, Section(*e, UpgradeLoad(e->result[0])));
    PutSections(card, sections);
  };
  single("mainControl", ctrl);
  single("auxCard", aux);
  single("backboard", back);
  single("mvrCard", mvr);
  PutSlotted(item, "inputCard", inputs);
  PutSlotted(item, "outputCard", outputs);
  return doc;
}
