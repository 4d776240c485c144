// Card identification and bring-up: base information, protocol probe, chip type, versions,
// serdes settings, the inputs and outputs of a card's interfaces, the HDR broadcast.
#include <cstring>
#include <fstream>
#include <sstream>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "MIO/MIO_Log.h"

namespace {

// Identifies a card over the auxiliary FPGA channels, fills the slot's record in SlotData and then
// creates or retires the inputs and outputs behind it. GetSubcardDeviceInfor settles the protocol
// version, reads the base information and runs the model-dependent steps only after an ack of 0.
// Func_UpdateInterfaceOnlineSta acts on a slot going online or offline and takes the serdes values
// from get_gt_config and set_input_gt. The base information is written under the slot's lock,
// while the card reads run outside it.
constexpr uint16_t kAnyModel = 0xFFFF;
constexpr uint32_t kProbeAddr = 0xFFFF;
constexpr uint32_t kChipTypeAddr = 128;
constexpr uint32_t kEdidVersionAddr = 40;
constexpr char kSerdesFile[] = "./serdes/M44.json";

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

// A frame straight to a channel, for the reads that run before the slot's model is known.
st_rw_subcard_t RawRequest(uint16_t model, int slot, uint32_t addr, uint8_t* buf, uint16_t len,
                           e_protocol_type_t proto) {
  // Fields not set here stay zero, n_read_cmd_datalen among them; the version 2 base read sets
  // that one itself. The frame holds only the pointer buf, so the caller's buffer must outlive the
  // channel call.
  st_rw_subcard_t rw{};
  rw.e_protocol_type = proto;
  rw.n_modelid = model;
  rw.n_group_id = 0;
  rw.n_slot_id = static_cast<uint8_t>(slot);
  rw.n_flag = Mode_MCU;
  rw.n_addr = addr;
  rw.n_len = len;
  rw.parr_buff = buf;
  return rw;
}

int ChannelRead(MIO_AuxFPGAClass* ch, FuncModel_t func, st_rw_subcard_t& rw) {
  // No channel and no TLV head for func both come back as -1, before any traffic. Callers treat
  // the buffer as filled only when the result is 0.
  if (!ch) return -1;
  st_tlv_data_head_t head{};
  if (get_protocol_tlv_info(func, 0, &rw, &head) != 0) return -1;
  return ch->ReadFromSubCard(&rw, &head).n_ack;
}

void LogBaseInfo(int ack, int slot, const SubCard_BaseInfo_t& b, bool withRunMode) {
  if (withRunMode)
    LOG_INFO("ack_state=%d, slot_id=%d, modeid=%d, interface_type_0[%d],type_1[%d],type_2[%d],"
             "type_3[%d],mcu run mode is %d",
             ack, slot, b.model_id, b.interface_type[0], b.interface_type[1], b.interface_type[2],
             b.interface_type[3], b.McuRunMode);
  else
    LOG_INFO("ack_state=%d, slot_id=%d, modeid=%d, interface_type_0[%d],type_1[%d],type_2[%d],"
             "type_3[%d]",
             ack, slot, b.model_id, b.interface_type[0], b.interface_type[1], b.interface_type[2],
             b.interface_type[3]);
}

// The card says which slot it sits in; a different number is logged, never used as an index.
void CheckReportedSlot(int slot, int reported) {
  if (reported != slot) LOG_ERROR("slot %d: card reports slot id %d", slot, reported);
}

// The 35-byte base information (input layout) of an input or multiviewer card.
int ReadBaseInfo35(BUSL_DeviceManage* dm, MIO_AuxFPGAClass* ch, FuncModel_t func, int slot) {
  SubCard_BaseInfo_t info{};
  // The model is not known at this point, so kAnyModel selects both the communication id and the
  // register address.
  st_rw_subcard_t rw = RawRequest(GetSubcardCommunicateModelId(kAnyModel), slot,
                                  dm->BackBoardData->GetFuncProtocolAddr(kAnyModel, func, 0, 0, 0,
                                                                         PROTOCOL_TYPE_VER1),
                                  reinterpret_cast<uint8_t*>(&info), sizeof info,
                                  PROTOCOL_TYPE_VER1);
  const int ack = ChannelRead(ch, func, rw);
  // Logged before the ack is tested, so a failed read leaves a line too.
  LogBaseInfo(ack, slot, info, true);
  if (ack == 0) {
    CheckReportedSlot(slot, info.slot_id);
    // The lock covers the copy alone. A failed read never gets here and leaves the stored record
    // as it was.
    std::lock_guard<std::mutex> g(dm->SlotData[slot].lock);
    dm->SlotData[slot].SubCard_BaseInfo = info;
  }
  return ack;
}

// A set bit of the card's output enables switches that channel off; only the four channels
// of an output card exist.
int OutputEn(BUSL_DeviceManage* dm, int slot, int mask, bool close) {
  // Only a slot that GetCardType reports as EN_OUT is accepted; sender and multiviewer slots get
  // -1 like a mask outside 0 to 15.
  if (!dm || !dm->BackBoardData || mask < 0 || mask > 15 || GetCardType(dm, slot) != EN_OUT)
    return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  uint8_t en = rec.output_en;
  // With en = 0101 and mask = 0011 in binary, closing gives 0111 and opening gives 0100. Bits
  // outside the mask keep their state among the four channels.
  en = static_cast<uint8_t>(close ? (en | mask) : (en & ~mask & 0x0F));
  // The record takes the new mask before the card is written, so the next call builds on it
  // whatever the write returns.
  rec.output_en = en;
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_EN, 0, &en, 1);
  // This write goes out as Mode_FPGA and protocol version 1, whatever version the slot itself has
  // settled on.
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  return dm->BackBoardData->WriteOutputCard(&pro);
}

}  // namespace

int CloseOutputEn(BUSL_DeviceManage* dm, int slot, int mask) {
  return OutputEn(dm, slot, mask, true);
}

// Clears the mask's bits again after CloseOutputEn; channels closed by another mask stay closed.
int OpenOutputEn(BUSL_DeviceManage* dm, int slot, int mask) {
  return OutputEn(dm, slot, mask, false);
}

// Returns 0 for an identified card, the low byte of the ack for a failed base read (so -1 arrives
// as 255), 3 for an output card whose protocol version is still open, and -1 for bad arguments or
// another type.
int GetSubcardDeviceInfor(BUSL_DeviceManage* dm, int type, int slot) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return -1;
  BUSL_BackBoardManage* bb = dm->BackBoardData.get();
  BUSL_SlotManage& rec = dm->SlotData[slot];

  if (type == EN_IN) {
    // Input cards are not probed; version 1 is set before the first read.
    rec.e_protocol_type = PROTOCOL_TYPE_VER1;
    const int ack = ReadBaseInfo35(dm, bb->auxFPGA_A, INPUTCARD_BASICINFO, slot);
    if (ack != 0) return ack & 0xFF;
    // The chip type must be read before func_init_ipcSubcard, which passes arm_chip_type on to the
    // IPC manager. For input models other than kModelIpDecoder this call returns -1, which is
    // ignored on purpose of the flow: the remaining steps still run.
    GetSubcardICChipType(dm, slot, EN_IN);
    UpdateDeviceSlotDataOnline(dm, slot, EN_IN);
    UpdateSlotInterfaceOnline(dm, slot, EN_IN);
    updateSubcard_InterfaceInfo(dm, slot);
    UpdateDual4KInputCardStatus(dm, slot);
    func_init_ipcSubcard(dm, slot, EN_IN, 1);
    uint8_t edid[4] = {};
    const uint16_t model = rec.ModelId();
    st_rw_subcard_t rw = RawRequest(GetSubcardCommunicateModelId(model), slot, kEdidVersionAddr,
                                    edid, sizeof edid, PROTOCOL_TYPE_VER1);
    // The EDID version goes to the log only, so a failed read does not change the result.
    if (ChannelRead(bb->auxFPGA_A, INPUTCARD_EDID_VERSION, rw) == 0)
      LOG_DEBUG("slot%d EDID version is:%d.%d.%d.%d", slot, edid[0], edid[1], edid[2], edid[3]);
    return 0;
  }

  if (type == EN_OUT) {
    LOG_DEBUG("n_slot_id:%d", slot);
    // PROTOCOL_TYPE_NUM marks a version not found yet. While the slot holds a real version, later
    // calls skip the probe.
    if (rec.e_protocol_type == PROTOCOL_TYPE_NUM) {
      uint8_t probe = 0;
      st_rw_subcard_t rw = RawRequest(GetSubcardCommunicateModelId(kAnyModel), slot, kProbeAddr,
                                      &probe, 1, PROTOCOL_TYPE_VER1);
      // The probe is a one-byte write with a zeroed head; the version is taken from the ack, not
      // from the byte.
      st_tlv_data_head_t head{};
      const st_ack_t ack = bb->auxFPGA_B ? bb->auxFPGA_B->WriteToSubCard(&rw, &head)
                                         : st_ack_t{-1, PROTOCOL_TYPE_VER1};
      // Only an answer tells the version; nothing sent or nothing back leaves it open.
      if (ack.n_ack != -2 && ack.n_ack != -1) rec.e_protocol_type = ack.e_protocol_type;
    }
    // One local copy decides address, length and parsing, so the three agree even if the shared
    // field changes meanwhile.
    const e_protocol_type_t proto = rec.e_protocol_type;
    if (proto == PROTOCOL_TYPE_NUM) return 3;
    LOG_DEBUG("slot%d e_protocol_type:%d", slot, proto);
    // Sized for the longer answer: 35 bytes for version 1 against 24 for version 2.
    uint8_t buf[sizeof(SubCard_BaseInfo_t)] = {};
    st_rw_subcard_t rw = RawRequest(
        GetSubcardCommunicateModelId(kAnyModel), slot,
        bb->GetFuncProtocolAddr(kAnyModel, OUTPUTCARD_BASICINFO, 0, 0, 0, proto), buf,
        proto == PROTOCOL_TYPE_VER1 ? sizeof(SubCard_BaseInfo_t) : sizeof(st_hw_info_t), proto);
    if (proto == PROTOCOL_TYPE_VER2) rw.n_read_cmd_datalen = 1;  // read command byte 0
    const int ack = ChannelRead(bb->auxFPGA_B, OUTPUTCARD_BASICINFO, rw);
    if (ack != 0) {
      LOG_INFO("ack_state=%d, slot_id=%d, modeid=%d, interface_type_0[%d],type_1[%d],type_2[%d],"
               "type_3[%d]", ack, slot, 0, 0, 0, 0, 0);
      return ack & 0xFF;
    }
    st_hw_info_t hw{};
    memcpy(&hw, buf, sizeof hw);
    CheckReportedSlot(slot, hw.n_slotid);
    {
      std::lock_guard<std::mutex> g(rec.lock);
      // The raw copy has to come before the next two assignments, which replace model and slot
      // with the values from hw; in the other order it would overwrite them. Of n_modelid the low
      // 16 bits are kept, so 0x00012345 is stored as 0x2345.
      if (proto == PROTOCOL_TYPE_VER1) memcpy(&rec.SubCard_BaseInfo, buf, sizeof rec.SubCard_BaseInfo);
      rec.SubCard_BaseInfo.model_id = static_cast<uint16_t>(hw.n_modelid & 0xFFFF);
      rec.SubCard_BaseInfo.slot_id = hw.n_slotid;
    }
    // Runs after the lock's scope has ended, because get_slot_base_info takes the same std::mutex
    // and one thread must not lock it twice.
    set_slot_interface_type(dm, slot);
    get_slot_base_info(dm, slot);
    LogBaseInfo(ack, slot, rec.BaseInfo(), false);
    UpdateDeviceSlotDataOnline(dm, slot, EN_OUT);
    UpdateSlotInterfaceOnline(dm, slot, EN_OUT);
    updateSubcard_InterfaceInfo(dm, slot);
    return 0;
  }

  if (type == EN_MVR) {
    // A multiviewer answers on channel B like an output card, but in the 35-byte layout, and its
    // version is fixed at 1 without a probe.
    rec.e_protocol_type = PROTOCOL_TYPE_VER1;
    const int ack = ReadBaseInfo35(dm, bb->auxFPGA_B, OUTPUTCARD_BASICINFO, slot);
    if (ack != 0) return ack & 0xFF;
    GetSubcardICChipType(dm, slot, EN_MVR);
    UpdateDeviceSlotDataOnline(dm, slot, EN_MVR);
    UpdateSlotInterfaceOnline(dm, slot, EN_MVR);
    dm->MVRFunction.devicePath = dm->path;
    dm->MVRFunction.SetMVRIPData(slot);
    return 0;
  }
  return -1;
}

// Adds serial number, run modes, temperatures and voltage to the record. Model, slot and interface
// types are not part of this block and stay as the earlier steps left them. A non-zero result
// means nothing was changed.
int get_slot_base_info(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  st_protocol2_base_info_t p2{};
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_PROTOCOL2_BASICINFO, 0,
                                       reinterpret_cast<uint8_t*>(&p2), sizeof p2);
  const int ret = dm->BackBoardData->ReadOutputCard(&pro);
  if (ret != 0) return ret;
  std::lock_guard<std::mutex> g(rec.lock);
  SubCard_BaseInfo_t& b = rec.SubCard_BaseInfo;
  b.CompanyID = p2.n_company_id;
  b.Communication_Protocol = p2.n_communication_protocol;
  // Both serial number fields are 8 bytes, so the destination's size does not run past arr_sn.
  memcpy(b.Controllor_SN, p2.arr_sn, sizeof b.Controllor_SN);
  b.McuRunMode = p2.n_mcu_run_mode;
  b.FpgaRunMode = p2.n_fpga_run_mode;
  b.Temperature = p2.n_temperature;
  b.FPGA_A_Temperature = p2.n_fpga_a_temperature;
  b.FPGA_B_Temperature = p2.n_fpga_b_temperature;
  b.Voltage = p2.n_voltage;
  return 0;
}

int GetSubcardICChipType(BUSL_DeviceManage* dm, int slot, int type) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return -1;
  BUSL_BackBoardManage* bb = dm->BackBoardData.get();
  BUSL_SlotManage& rec = dm->SlotData[slot];
  MIO_AuxFPGAClass* ch = nullptr;
  uint16_t model = 0;
  // A multiviewer is addressed by the constant kModelMvr, an input card only if its record already
  // names kModelIpDecoder. Other combinations end with -1 and no traffic.
  if (type == EN_MVR) {
    ch = bb->auxFPGA_B;
    model = kModelMvr;
  } else if (type == EN_IN && rec.ModelId() == kModelIpDecoder) {
    ch = bb->auxFPGA_A;
    model = kModelIpDecoder;
  } else {
    return -1;
  }
  uint8_t chip = 0;
  st_rw_subcard_t rw = RawRequest(model, slot, kChipTypeAddr, &chip, 1, PROTOCOL_TYPE_VER1);
  const int ack = ChannelRead(ch, SUBCARD_CHIP_TYPE, rw);
  // A failed read keeps the previous chip type.
  if (ack == 0) rec.arm_chip_type = chip;
  return ack;
}

// Gathers the version texts in a local table and stores it in one go at the end. The result is
// that of the internal version read; a remark block that cannot be read only leaves its entry as
// it was.
int BUSL_DeviceManage::ReadSubCardFirewareVersion(int slot) {
  if (!ValidSlot(slot) || !BackBoardData) return -1;
  BUSL_SlotManage& rec = SlotData[slot];
  const uint16_t model = rec.ModelId();
  const int files = GetSlotFileNum(model);
  // Six files is the limit because entries and the internal buffer below are sized for six.
  if (files == 0 || files >= 7) {
    LOG_DEBUG("card %x file_num is invalid!", model);
    return -1;
  }
  rec.file_num = static_cast<uint8_t>(files);
  const int cardType = GetCardType(slot);
  auto read = [&](FuncModel_t func, uint16_t ch, uint8_t* buf, uint32_t len) {
    pro_subcard_t pro = BUSL_SlotRequest(rec, slot, func, ch, buf, len);
    // Version reads use protocol version 1 even on a slot that runs version 2; the card type picks
    // the input or the output path.
    pro.subcard_info.model_id = GetSubcardModelId(slot);
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    return cardType == EN_IN ? BackBoardData->ReadInputCard(&pro)
                             : BackBoardData->ReadOutputCard(&pro);
  };
  const bool armCard = cardType == EN_MVR || (cardType == EN_IN && model == kModelIpDecoder);
  // Chip type 1 is shown as RK3566 and every other value as HI3531.
  const char* chip = rec.arm_chip_type == 1 ? "RK3566" : "HI3531";

  SubCard_Version_t entries[6];
  {
    // Starting from the stored texts lets an entry survive a failed read. The lock is dropped
    // again before the slow card reads begin.
    std::lock_guard<std::mutex> g(rec.lock);
    std::copy(std::begin(rec.SubCardVersion), std::end(rec.SubCardVersion), entries);
  }
  uint8_t block[kRemarkLen];
  memset(block, 0, sizeof block);
  if (read(SUB_REMARK, 0, block, sizeof block) == 0) {
    entries[0] = SubCard_Version_t{};
    BUSL_ParseRemark(entries[0], block, sizeof block, 16);
  }
  for (int j = 1; j < files; ++j) {
    memset(block, 0, sizeof block);
    // Table entries count files from 1, the card's channels from 0: entry 3 is read from channel
    // 2.
    if (read(SUB_FILE_REMARKS, static_cast<uint16_t>(j - 1), block, sizeof block) != 0) continue;
    BUSL_ParseRemark(entries[j], block, sizeof block, 2);
    if (armCard) snprintf(entries[j].chip_brief, sizeof entries[j].chip_brief, "%s", chip);
  }
  // Entry 0 shows what the first file carries.
  memcpy(entries[0].version, entries[1].version, sizeof entries[0].version);
  memcpy(entries[0].internalver, entries[1].internalver, sizeof entries[0].internalver);
  // Entry 0 takes at most 80 characters of the brief, although its field holds 120.
  snprintf(entries[0].brief, sizeof entries[0].brief, "%.80s", entries[1].brief);

  uint8_t internal[6 * kInternalVersionLen] = {};
  const uint32_t len = static_cast<uint32_t>(files) * kInternalVersionLen;
  int ret = read(SUB_Internal_VERSOPN, 0, internal, len);
  if (ret == 0) {
    static const char* const kNames[] = {"", "slot %d version mcu is %s",
                                         "slot %d version fpga a is %s",
                                         "slot %d version fpga b is %s"};
    for (int j = 1; j < files; ++j) {
      // With files = 4 the card sends 128 bytes: texts 0 to 2 belong to entries 1 to 3, and text
      // 3, at byte 96, is the boot version read after the loop.
      BUSL_CopyCardText(entries[j].internalver, internal + (j - 1) * kInternalVersionLen,
                        kInternalVersionLen);
      // kNames is indexed by j, which starts at 1, so its empty first element is a filler. Files
      // after the third share one general text.
      LOG_DEBUG(j <= 3 ? kNames[j] : "slot %d version is %s", slot, entries[j].internalver);
    }
    // One byte more than the card's field, for the terminator BUSL_CopyCardText adds after a full
    // 32 characters.
    char boot[kInternalVersionLen + 1];
    BUSL_CopyCardText(boot, internal + (files - 1) * kInternalVersionLen, kInternalVersionLen);
    LOG_DEBUG("slot %d boot Version is %s", slot, boot);
  }
  // Stored even when ret is not 0, so that remarks read successfully are kept.
  std::lock_guard<std::mutex> g(rec.lock);
  std::copy(std::begin(entries), std::end(entries), rec.SubCardVersion);
  return ret;
}

// Looks up a slot's serdes settings in a JSON array of objects with "slotId" and "channel". The
// slot's own entry wins over the one with id 255, wherever they stand in the file: with entries 3
// and 255, slot 3 gets its own and slot 5 the default. The caller owns the result; null means no
// usable file or no matching entry.
MIO_JSONPtr get_gt_config(const char* file, int slot) {
  if (!file || slot < 0) {
    LOG_ERROR("get_gt_config error filenam is %s ,slot_id is %d", file ? file : "(null)", slot);
    return nullptr;
  }
  std::ifstream in(file);
  if (!in) {
    LOG_ERROR("get_gt_config file %s is NULL", file);
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  MIO_JSONPtr root(MIO_JSON_Parse(text.str().c_str()));
  if (!root || !cJSON_IsArray(root.get())) {
    LOG_ERROR("get_gt_config error %s is NULL", file);
    return nullptr;
  }
  const MIO_JSON* own = nullptr;
  const MIO_JSON* fallback = nullptr;
  const int n = MIO_JSON_GetArraySize(root.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(root.get(), i);
    int32_t id = -1;
    if (!e || !MIO_JSON_TryGetObjectItemInt(e, "slotId", id) || id < 0) {
      LOG_ERROR("get_gt_config error index %d", i);
      continue;
    }
    const MIO_JSON* ch = MIO_JSON_GetObjectItem(e, "channel");
    if (!ch) continue;
    // No early exit here, so of several entries with the same id the last one counts.
    if (id == slot) own = ch;
    if (id == 255) fallback = ch;
  }
  if (own) {
    LOG_DEBUG("get_gt_config slot %d desk", slot);
    // own and fallback point into root, which is released on return, so a copy is handed out.
    return MIO_JSONPtr(MIO_JSON_Copy(own));
  }
  if (fallback) {
    LOG_DEBUG("get_gt_config slot %d default", slot);
    return MIO_JSONPtr(MIO_JSON_Copy(fallback));
  }
  LOG_DEBUG("get_gt_config slot %d NULL", slot);
  return nullptr;
}

// Writes post, pre and diff to channels 0 to 7. A null json is allowed and gives the presets. A
// failed write is logged and the loop goes on; the result is that of the last channel.
int set_input_gt(BUSL_DeviceManage* dm, int slot, const MIO_JSON* json) {
  if (!dm || slot < 0 || slot >= kSlotCount || !dm->BackBoardData) {
    LOG_ERROR("intf func error slot_id:%d,stu:%p", slot, static_cast<void*>(dm));
    return -1;
  }
  BUSL_SlotManage& rec = dm->SlotData[slot];
  int ret = 0;
  for (int n = 0; n < 8; ++n) {
    uint8_t v[3] = {8, 4, 12};
    // Slot 7 starts from 3, 7, 12 instead of 8, 4, 12. These presets hold only for channels the
    // JSON does not mention.
    if (slot == 7) v[0] = 3, v[1] = 7;
    const std::string name = "ch" + std::to_string(n);
    if (const MIO_JSON* ch = json ? MIO_JSON_GetObjectItem(json, name.c_str()) : nullptr) {
      static const char* const kKeys[] = {"post", "pre", "diff"};
      static const uint8_t kFallback[] = {8, 4, 12};
      for (int k = 0; k < 3; ++k) {
        int32_t x = 255;
        // Missing values and those outside 0 to 254 fall back one by one: post 10 and diff 300
        // without pre give 10, 4, 12. The fallback is the same for slot 7.
        if (!MIO_JSON_TryGetObjectItemInt(ch, kKeys[k], x) || x < 0 || x >= 255) x = kFallback[k];
        v[k] = static_cast<uint8_t>(x);
      }
    }
    LOG_DEBUG("serdes slot %d ch %d post %d pre %d diff %d", slot, n, v[0], v[1], v[2]);
    pro_subcard_t pro = BUSL_SlotRequest(rec, slot, INPUTCARD_GT, static_cast<uint16_t>(n), v, 3);
    ret = dm->BackBoardData->WriteInputCard(&pro);
    if (ret != 0) LOG_ERROR("set_input_gt");
  }
  return ret;
}

// Only checks its arguments and sends nothing. Success is 1, not 0, and the caller tests for
// exactly that.
int set_device_type_to_input(BUSL_DeviceManage* dm, int slot) {
  if (!dm || slot < 0 || slot >= kSlotCount) {
    LOG_ERROR("intf func error slot_id:%d,stu:%p", slot, static_cast<void*>(dm));
    return -1;
  }
  return 1;
}

// Status 1 creates what is not there yet and status 0 retires what is; the created flags make a
// repeated call skip interfaces already in the wanted state. Types other than EN_IN and EN_OUT are
// ignored.
void Func_UpdateInterfaceOnlineSta(BUSL_DeviceManage* dm, int slot, int type, int status) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  BUSL_InputManage* inputs = dm->peers.inputs.load();
  if (type == EN_IN) {
    // The serdes values are written before any input of the card is created. Without a file entry
    // gt is null and set_input_gt uses its presets.
    if (status == 1) {
      MIO_JSONPtr gt = get_gt_config(kSerdesFile, slot);
      set_input_gt(dm, slot, gt.get());
    }
    if (set_device_type_to_input(dm, slot) != 1) return;
    for (int j = 0; j < kSlotInterfaces; ++j) {
      const int id = InputIdOfSlot(slot, j);
      if (id < 0 || !inputs) continue;
      const bool created = inputs->InputData[id].IsCreate != 0;
      const uint8_t t = rec.IntefaceData[j].interface_type;
      if (status == 1 && !created) {
        if (t == INTF_IDLE || t == INTF_RJ45 || t == INTF_USB) continue;
        const uint8_t f = rec.IntefaceData[j].type_function;
        // An interface without a function gets its type set but no input.
        if (f == FUNC_IDLE) {
          dm->set_intf_type(slot, j, FUNC_IDLE);
          continue;
        }
        // The function is set before CreateInput, and the resolution is read after it, with one
        // second try if the first fails.
        dm->set_intf_type(slot, j, f);
        inputs->CreateInput(id);
        if (UpdateInterfaceResolution(dm, slot, j) != 0) UpdateInterfaceResolution(dm, slot, j);
        inputs->CropsUpdataAll(id);
        inputs->InputOSDReUpdata(id);
      } else if (status == 0 && created) {
        inputs->OfflineInput(id);
        UpdateInputSYNCRate(dm, id);
        inputs->InputResMissingAdaption(id);
      }
    }
    // Going offline, this still needs the record to name the decoder model; once that is cleared,
    // the IPC side would not be told.
    if (rec.ModelId() == kModelIpDecoder) {
      if (status == 1)
        UpdateInputHPDStatus(dm, slot);
      else
        func_init_ipcSubcard(dm, slot, EN_IN, 0);
    }
    return;
  }
  if (type == EN_OUT) {
    BUSL_OutputManage* outputs = dm->peers.outputs.load();
    for (int j = 0; j < kSlotInterfaces; ++j) {
      const int id = OutputIdOfSlot(slot, j);
      if (id < 0 || !outputs) continue;
      const uint8_t o = static_cast<uint8_t>(id);
      const bool created = outputs->GetOutputIsCreate(o) != 0;
      if (status == 1 && !created && rec.IntefaceData[j].interface_type != 0) {
        // Mask 15 switches off all four channels of the card, not just the one being created, and
        // reopens them once the output exists.
        CloseOutputEn(dm, slot, 15);
        outputs->CreateOutput(o);
        OpenOutputEn(dm, slot, 15);
      } else if (status == 0 && created) {
        // Only the flag is cleared; it lets the next online event run CreateOutput again.
        outputs->SetOutputIsCreate(o, 0);
      }
    }
    if (status == 1) UpdateOutputHPDStatus(dm, slot);
  }
}

int output_is_ok(BUSL_DeviceManage* dm, int id) {
  BUSL_OutputManage* outputs = dm ? dm->peers.outputs.load() : nullptr;
  // The range is tested before the cast to uint8_t, which would turn 256 into 0.
  return outputs && id >= 0 && id < kOutputCount &&
                 outputs->GetOutputIsCreate(static_cast<uint8_t>(id))
             ? 1
             : 0;
}

void func_init_ipcSubcard(BUSL_DeviceManage* dm, int slot, int type, int status) {
  if (!dm || !ValidSlot(slot) || type != EN_IN) return;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  BUSL_IPCManage_t* ipc = dm->peers.ipcCards.load();
  if (status == 1) {
    if (rec.ModelId() != kModelIpDecoder) return;
    LOG_DEBUG(">>-- get slot_id:%d arm_chip_type:%d", slot, rec.arm_chip_type.load());
    if (!ipc) return;
    // Init comes first, since the card data is fetched from the manager afterwards, and Load comes
    // last, when both model numbers have been filled in.
    ipc->Init("./data/IPC/", slot, rec.arm_chip_type.load());
    if (BUSL_IPCData_t* card = ipc->GetSubcardIPCData(slot)) {
      card->modelId = rec.ModelId();
      // Before the first discovery since start the slot record knows no previous model: the
      // card folder left by the last run tells that a decoding card was there.
      const uint16_t old = rec.old_modelID.load();
      card->old_modelId = old ? old : (card->cardInfoStored ? kModelIpDecoder : 0);
    }
    // Reached also when GetSubcardIPCData gave no card data.
    ipc->Load(slot);
  } else if (rec.RecordInt("modelId", kModelNone) == kModelIpDecoder) {
    LOG_DEBUG("ipc sub card offline slot %d", slot);
    if (ipc) ipc->ipcsubcard_offline_handle(slot);
  }
}

// Sends the low byte of hdr to the sender cards, version 1 for group type 0 and version 2 for type
// 1. The result is 0 even if both groups were empty, and the outcome of the writes is not passed
// on.
int SendHDRInforToSUBCard(BUSL_DeviceManage* dm, int hdr) {
  if (!dm) return -1;
  BUSL_SenderManage* senders = dm->peers.senders.load();
  if (!senders) {
    LOG_ERROR("gpVexlarBox->SenderManage is null");
    return -1;
  }
  if (!dm->BackBoardData) return -1;
  // One broadcast per protocol group; a group without cards (code <= 0) is skipped.
  for (int type = 0; type < 2; ++type) {
    const int group = senders->GetSenderGroupCode(type);
    if (group <= 0) continue;
    uint8_t flag = static_cast<uint8_t>(hdr);
    pro_subcard_t pro{};
    pro.func_code = TWOINONECATD_HDRINFO;
    pro.subcard_info.model_id = kModelSender7B46;
    pro.subcard_info.Flag = Mode_MCU;
    pro.subcard_info.data_len = 1;
    pro.subcard_info.pdata = &flag;
    pro.subcard_info.e_protocol_type = type == 0 ? PROTOCOL_TYPE_VER1 : PROTOCOL_TYPE_VER2;
    dm->BackBoardData->WriteOutputCardGroup(static_cast<uint8_t>(group), &pro);
  }
  return 0;
}
