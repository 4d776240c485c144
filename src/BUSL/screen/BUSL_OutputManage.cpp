// Output manager: the 80 outputs of the output cards, their records and timing.
#include "BUSL/screen/BUSL_OutputManage.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "BUSL/screen/BUSL_OutputTimingBlock.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolOutput.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

// Keeps 80 output records and carries their settings to the output cards. Each record pairs a JSON
// data object, the lasting copy, with a cached timing and crop, under its own lock. Init fills the
// records from the template, CreateOutput brings an output into service, and the Updata calls
// check a client's JSON, store it, send it to the card and save. The Func_ senders build a block
// and pass it to the bus; apart from Func_SetFixedPosition they take no lock, so their callers
// must hold it where needed. Calls into the screen list are made with no output lock held.
constexpr const char* kOutputTemplate = "./node/output.json";
constexpr uint16_t kModel4xFiber = 0x7B4A;
constexpr uint16_t kModelSender0 = 0x7B46;
constexpr uint16_t kModelSender1 = 0x7B48;
constexpr uint16_t kModel7B49 = 0x7B49;
constexpr uint16_t kModelDL0 = 0x7B40;
constexpr uint16_t kModelDL1 = 0x7B41;

// kModel7B49 is not in this group; ResetTimingData tests for it separately.
bool IsSenderCard(int model) {
  return model == kModelSender0 || model == kModelSender1 || model == kModel4xFiber;
}

void PauseMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::unique_ptr<BUSL_OutputManage> BUSL_CreateOutputManageStruct() {
  return std::make_unique<BUSL_OutputManage>();
}

std::string BUSL_OutputManage::FileOf(uint8_t o) const {
  return path + "output" + std::to_string(o) + ".json";
}

void BUSL_OutputManage::Init(const std::string& dataPath) {
  path = dataPath;
  for (int o = 0; o < kOutputCount; ++o) {
    BUSL_OutputData& d = OutputData[o];
    d.IsCreate = 0;
    d.outputID = 0;
    // The file is read when the output is created; until then the record holds the template.
    d.output = DAT_DataClassCreateSimple(kOutputTemplate, nullptr);
    // Set by hand because the record was created without a file; it gives each record its own file
    // name without reading that file yet.
    if (d.output) d.output->dataFileName = FileOf(static_cast<uint8_t>(o));
  }
  DAT_Protocol_Output_Init();
}

void BUSL_OutputManage::Dispose() {}

// Handles each output under its own write lock, one at a time. A missing file leaves the values
// the record already has. While IsCreate is 0, SyncTimingData and SetOutputTiming return early, so
// the file is read but no timing goes out.
void BUSL_OutputManage::Load() {
  for (int i = 0; i < kOutputCount; ++i) {
    const uint8_t o = static_cast<uint8_t>(i);
    BUSL_OutputData& d = OutputData[o];
    MIO_WriteGuard lock(d.rwlock);
    if (!d.output) continue;
    const std::string file = FileOf(o);
    if (::access(file.c_str(), F_OK) == 0 && !d.output->LoadDataFromJSON(file.c_str()))
      LOG_ERROR("output file %s unreadable, template values kept", file.c_str());
    d.outputID = static_cast<uint8_t>(d.output->GetInt("outputId", 0));
    SyncTimingData(o);
    CopyResolution(o);
    const uint8_t slot = OutputSlot(o), ch = OutputChannel(o);
    // Settings go out when the slot holds an output card and this channel reports an interface
    // type other than 0.
    if (chassis.slots && chassis.slots->CardType(slot) == CARD_OUTPUT &&
        chassis.slots->InterfaceType(slot, ch) != 0) {
      SetOutputTiming(o, &d.timing);
      Func_SetOutputColor(o);
      Func_SetOutputGamma(o);
      Func_SetImageInfo(o);
    }
  }
}

// Takes the outputs out of service in memory but keeps the data objects, so CreateOutput can use
// them again. The cached timing and crop are left as they were, and no file is deleted here.
void BUSL_OutputManage::Clear() {
  for (auto& d : OutputData) {
    MIO_WriteGuard lock(d.rwlock);
    d.IsCreate = 0;
    d.outputID = 0;
    if (d.output) d.output->Init();
  }
}

// Fills the common header of a card request from the output number: output 13 goes to slot 26,
// channel 1. The request carries the caller's data pointer, so that buffer must live until the bus
// call has returned.
pro_subcard_t BUSL_OutputManage::Request(uint8_t o, int func, en_communication_Flag flag,
                                         e_protocol_type_t proto, uint8_t* data,
                                         uint32_t len) const {
  const uint8_t slot = OutputSlot(o);
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(func);
  // With no slot records the request still gets a defined model, the one for an empty slot.
  pro.subcard_info.model_id = chassis.slots ? chassis.slots->ModelId(slot) : kModelIdEmptySlot;
  pro.subcard_info.group_id = 0;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.Flag = flag;
  pro.subcard_info.channel = OutputChannel(o);
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type = proto;
  return pro;
}

// The common way out to the bus for the senders that use the header as Request builds it. Without
// a bus it returns ERR_F_INNERERROR; otherwise the bus result goes back unchanged, and callers
// treat 0 as accepted.
int BUSL_OutputManage::Write(uint8_t o, int func, en_communication_Flag flag,
                             e_protocol_type_t proto, uint8_t* data, uint32_t len) {
  if (!chassis.bus) return ERR_F_INNERERROR;
  pro_subcard_t pro = Request(o, func, flag, proto, data, len);
  return chassis.bus->WriteOutputCard(&pro);
}

// Brings an output into service: reads its file, corrects what no longer fits the card, saves,
// then sends the settings. Returns 0 when the id, the slot records or the data object are missing,
// and 1 otherwise; refusals by the card do not change the result.
int BUSL_OutputManage::CreateOutput(uint8_t o) {
  if (!Valid(o) || !chassis.slots || !chassis.slots->Present()) return 0;
  BUSL_OutputData& d = OutputData[o];
  // Held through the card writes below. The senders called from here do not lock the record
  // themselves, so they can run under this guard.
  MIO_WriteGuard lock(d.rwlock);
  if (!d.output) return 0;
  const std::string file = FileOf(o);
  if (::access(file.c_str(), F_OK) == 0 && !d.output->LoadDataFromJSON(file.c_str()))
    LOG_ERROR("output file %s unreadable, template values kept", file.c_str());
  // An output already in service has its file read again, but nothing is sent to the card a second
  // time.
  if (d.IsCreate) return 1;

  // Set before the calls below, because ResetTimingData, SyncTimingData, SetOutputTiming and other
  // senders give up or do nothing while it is 0.
  d.IsCreate = 1;
  const uint8_t slot = OutputSlot(o), ch = OutputChannel(o);
  char name[101] = {};
  char defaultName[32];
  // Slot and channel are shown counting from 1: output 5 sits in slot 22, channel 1, and is named
  // "output 23-2".
  snprintf(defaultName, sizeof defaultName, "output %d-%d", slot + 1, ch + 1);
  if (!d.output->GetObjectString("general", "name", name, sizeof name) || name[0] == '\0')
    d.output->SetObjectString("general", "name", defaultName);

  const int interfaceType = chassis.slots->InterfaceType(slot, ch);
  // The ids are written from the output's position, so values carried in by a copied or edited
  // file cannot redirect the record.
  d.output->SetInt("outputId", o);
  d.output->SetInt("slotId", slot);
  d.output->SetInt("interfaceId", ch);
  d.output->SetInt("interfaceType", interfaceType);
  // 0xFFFF belongs to no pattern group, so output_test_mode_convert turns it into 0x200; a pattern
  // stored earlier is not resumed at bring-up.
  d.output->SetObjectInt("testPattern", "testPattern", 0xFFFF);
  d.outputID = o;

  // Read before modelId is overwritten further down; this is the model the file was last saved
  // for.
  const int fileModel = d.output->GetInt("modelId", kModelIdEmptySlot);
  const int cardModel = chassis.slots->ModelId(slot);
  // For these two models with an unchanged card, channel 0 applies the stored function type for
  // index 0 and channel 2 the one for index 1; channels 1 and 3 do nothing here.
  if (fileModel == cardModel && (cardModel == kModelDL0 || cardModel == kModelDL1)) {
    if (ch == 0) chassis.slots->SetSlotDLOrSL(slot, 0, chassis.slots->FunctionType(slot, 0));
    if (ch == 2) chassis.slots->SetSlotDLOrSL(slot, 1, chassis.slots->FunctionType(slot, 1));
  }
  if (fileModel != cardModel || chassis.slots->InterfaceTypeOld(slot, ch) != interfaceType) {
    // Another model or another interface type means the saved settings belong to different
    // hardware, so name, picture settings and timing go back to defaults.
    d.output->SetObjectString("general", "name", defaultName);
    // Must precede ResetTimingData, which picks its default table by the modelId in the record.
    d.output->SetInt("modelId", cardModel);
    ResetOutputInterfaceParamData(o);
    ResetTimingData(o);
  }

  if (!d.output->Save()) LOG_ERROR("output file %s not saved", file.c_str());
  // After a possible reset, so the cached timing sent on the next line matches the record that was
  // just saved.
  SyncTimingData(o);
  SetOutputTiming(o, &d.timing);
  Func_SetImageInfo(o);
  Func_SetOutputColor(o);
  Func_SetOutputGamma(o);
  SetOutputPassiveColor(o);
  // Comes after the timing and picture blocks, so the update flag is raised once the card has been
  // sent its new values.
  OutputTimingUpdataFlag(o);
  if (chassis.bus) chassis.bus->FpgaGlobalUpdate();
  return 1;
}

// Sends the stored settings again without changing the record or the file. The answers of the card
// are not passed on: the result is 1 in every case.
int BUSL_OutputManage::SetOutputALL(uint8_t o) {
  if (!Valid(o)) return 1;
  SetOutputTiming(o, &OutputData[o].timing);
  Func_SetOutputColor(o);
  Func_SetOutputGamma(o);
  Func_SetImageInfo(o);
  return 1;
}

// Uses the data object unchecked, so callers make sure it exists first. SyncTimingData reads the
// same keys back; a key added here needs its counterpart there.
void BUSL_OutputManage::WriteTimingKeys(uint8_t o, const vedio_timing_t& t) {
  DAT_DataClass* r = OutputData[o].output.get();
  r->SetObject3Int("timing", "horizontal", "totalTime", t.HTotal);
  r->SetObject3Int("timing", "horizontal", "sync", t.HSync);
  r->SetObject3Int("timing", "horizontal", "addrTime", t.HActive);
  r->SetObject3Int("timing", "horizontal", "frontPorch", t.HFrontporch);
  r->SetObject3Int("timing", "horizontal", "syncPolarity", static_cast<int>(t.HPolarity));
  r->SetObject3Int("timing", "vertical", "totalTime", t.VTotal);
  r->SetObject3Int("timing", "vertical", "sync", t.VSync);
  r->SetObject3Int("timing", "vertical", "addrTime", t.VActive);
  r->SetObject3Int("timing", "vertical", "frontPorch", t.VFrontporch);
  r->SetObject3Int("timing", "vertical", "syncPolarity", static_cast<int>(t.VPolarity));
  r->SetObjectInt("timing", "refreshRate", t.freq);
}

void BUSL_OutputManage::SyncTimingData(uint8_t o) {
  if (!Valid(o)) return;
  BUSL_OutputData& d = OutputData[o];
  if (!d.IsCreate || !d.output) return;
  const DAT_DataClass* r = d.output.get();
  auto h = [r](const char* k) { return static_cast<uint16_t>(r->GetObject3Int("timing", "horizontal", k, 0)); };
  auto v = [r](const char* k) { return static_cast<uint16_t>(r->GetObject3Int("timing", "vertical", k, 0)); };
  vedio_timing_t& t = d.timing;
  t.HTotal = h("totalTime");
  t.HSync = h("sync");
  t.HActive = h("addrTime");
  t.HFrontporch = h("frontPorch");
  // Any value other than 0 in syncPolarity counts as NEGATIVE.
  t.HPolarity = h("syncPolarity") ? NEGATIVE : POSITIVE;
  t.VTotal = v("totalTime");
  t.VSync = v("sync");
  t.VActive = v("addrTime");
  t.VFrontporch = v("frontPorch");
  t.VPolarity = v("syncPolarity") ? NEGATIVE : POSITIVE;
  t.freq = static_cast<uint16_t>(r->GetObjectInt("timing", "refreshRate", 0));
}

// Passes the active size and refresh rate on to the slot records; call it after SyncTimingData, or
// the old resolution is copied.
void BUSL_OutputManage::CopyResolution(uint8_t o) {
  if (!chassis.slots) return;
  const vedio_timing_t& t = OutputData[o].timing;
  chassis.slots->SetInterfaceResolution(OutputSlot(o), OutputChannel(o), t.HActive, t.VActive,
                                       t.freq);
}

// Chooses the default by model: 0x7B4A gets the 4xfiber table, 0x7B46, 0x7B48 and 0x7B49 the
// sender table, and other models the general one. Cached timing and data object are both written
// so that they agree; saving and sending are left to the caller.
void BUSL_OutputManage::ResetTimingData(uint8_t o) {
  if (!Valid(o)) return;
  BUSL_OutputData& d = OutputData[o];
  if (!d.IsCreate || !d.output) return;
  const int model = d.output->GetInt("modelId", kModelIdEmptySlot);
  const vedio_timing_t* t = &_gDefault_Output_Timing_sender;
  if (!IsSenderCard(model) && model != kModel7B49)
    t = &_gDefault_Output_Timing;
  else if (model == kModel4xFiber)
    t = &g_output_timing_4xfiber_independent_mode;
  d.timing = *t;
  d.timing.id = 0;
  WriteTimingKeys(o, d.timing);
}

// Changes the data object alone: the cached timing, the file and the card keep the old values
// until the caller syncs, saves and sends. Returns -1 for bad arguments and -2 for an output not
// in service.
int BUSL_OutputManage::set_output_timing(uint8_t o, const vedio_timing_t* timing) {
  if (!timing || !Valid(o)) return -1;
  if (!OutputData[o].IsCreate || !OutputData[o].output) return -2;
  WriteTimingKeys(o, *timing);
  return 0;
}

// Sends the timing it is given, which need not be the stored one. A refusal is logged and returned
// to the caller.
uint8_t BUSL_OutputManage::SetOutputTiming(uint8_t o, const vedio_timing_t* timing) {
  if (!Valid(o) || !OutputData[o].IsCreate) return ERR_F_IDERROR;
  const uint8_t r = Func_SetIntfTimming(OutputSlot(o), OutputChannel(o), timing);
  if (r != 0) LOG_DEBUG("write ack=%d", r);
  return r;
}

uint8_t BUSL_OutputManage::Func_SetIntfTimming(uint8_t slot, uint8_t ch,
                                               const vedio_timing_t* timing) {
  if (!timing || ch > 3 || !chassis.slots || !chassis.bus ||
      chassis.slots->CardType(slot) != CARD_OUTPUT)
    return ERR_F_INNERERROR;
  const e_protocol_type_t proto = chassis.slots->ProtocolType(slot);
  uint8_t block[kOutputTimingV2Len];
  uint32_t len;
  // The card's protocol decides the layout. The version 2 block is encoded with the channel; for
  // version 1 the channel travels in the request header alone.
  if (proto == PROTOCOL_TYPE_VER2) {
    EncodeOutputTimingV2(*timing, ch, block);
    len = kOutputTimingV2Len;
  } else {
    EncodeOutputTimingV1(*timing, block);
    len = kOutputTimingV1Len;
  }
  // Turns slot and channel back into the output number that Write expects: slot 26, channel 1
  // gives (26 - 20) / 2 x 4 + 1 = 13.
  const uint8_t o = static_cast<uint8_t>((slot - 20) / 2 * 4 + ch);
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_INTFRESCFG, Mode_MCU, proto, block, len));
}

// Writes 0, waits, then writes the channel's bit, so the flag goes from clear to set even if it
// was left set before. The channel sits in the upper half of the byte: channel 2 gives 1 << 6 =
// 0x40.
void BUSL_OutputManage::OutputTimingUpdataFlag(uint8_t o) {
  if (!Valid(o)) return;
  uint8_t value = 0;
  Write(o, OUTPUT_TIMING_UPDATA, Mode_FPGA, PROTOCOL_TYPE_VER1, &value, 1);
  PauseMs(pauses.strobeMs);
  value = static_cast<uint8_t>(1u << (OutputChannel(o) + 4));
  Write(o, OUTPUT_TIMING_UPDATA, Mode_FPGA, PROTOCOL_TYPE_VER1, &value, 1);
}

// Checks the JSON, removes the screen using this output, then changes the timing while the output
// is switched off. A null pJson sends the timing already in the record again. An output not in
// service returns 1 with nothing done.
int BUSL_OutputManage::UpdataOutputTiming(const MIO_JSON* pJson, uint8_t o) {
  if (!Valid(o)) return 0;
  BUSL_OutputData& d = OutputData[o];
  if (!d.IsCreate) return 1;
  // A timing the record cannot take costs no screen.
  if (pJson) {
    // A read lock for the check alone; it is released with this block, before the screen list is
    // called.
    MIO_ReadGuard check(d.rwlock);
    if (d.output && d.output->CheckJson(pJson) != DAT_JSON_FITS) return 0;
  }

  // The screen goes first, before this output's lock: screen operations hold the screen list
  // and a screen while they wait for an output.
  if (BUSL_ScreenListManage* list = screens.load(std::memory_order_acquire))
    list->DeleteScreenByOutputId(o);
  if (chassis.bus) chassis.bus->FpgaGlobalUpdate();

  MIO_WriteGuard lock(d.rwlock);
  // Tested again because no lock was held during the screen removal, and the output may have
  // changed in between.
  if (!d.IsCreate || !d.output) return 1;
  // Applied with its own check for the same reason: the earlier answer was for the record as it
  // stood then.
  if (pJson && d.output->JsonToDataChecked(pJson) != DAT_JSON_FITS) return 0;
  const uint8_t slot = OutputSlot(o);
  const uint8_t mask = static_cast<uint8_t>(1u << OutputChannel(o));
  // The channel is closed before its timing changes and opened again below whether or not the card
  // accepted it. Channel 2 gives mask 0x04, which leaves the card's other outputs alone.
  if (chassis.slots) chassis.slots->CloseOutputEn(slot, mask);
  SyncTimingData(o);
  const uint8_t ack = SetOutputTiming(o, &d.timing);
  OutputTimingUpdataFlag(o);
  PauseMs(pauses.darkMs);
  if (chassis.slots) chassis.slots->OpenOutputEn(slot, mask);
  // The file keeps the timing the card refused: the next bring-up of the card sends it again.
  const bool saved = d.output->Save();
  if (!saved) LOG_ERROR("output file %s not saved", FileOf(o).c_str());
  // Done even after a refusal, so the slot records follow the timing now held in the record.
  CopyResolution(o);
  if (ack != 0) LOG_ERROR("output %d timing refused by the card, ack %d", o, ack);
  return ack == 0 && saved ? 1 : 0;
}

// Maps colour space and sample rate to the one code the card takes: (0,0) gives 0, (1,0) gives 1
// and (1,1) gives 2. Other pairs, such as (0,1), give -1, and callers must test for that before
// narrowing to a byte.
int OutputColorSample(int space, int rate) {
  if (space == 0 && rate == 0) return 0;
  if (space == 1 && rate == 0) return 1;
  if (space == 1 && rate == 1) return 2;
  return -1;
}

// The updates below keep the file when the card refuses a setting (the next bring-up sends it
// again) and report the refusal as a failure.
int BUSL_OutputManage::UpdataOutputGeneral(const MIO_JSON* pJson, uint8_t o) {
  if (!Valid(o) || !pJson) return 0;
  BUSL_OutputData& d = OutputData[o];
  MIO_WriteGuard lock(d.rwlock);
  if (!d.IsCreate || !d.output) return 0;
  const MIO_JSON* general = MIO_JSON_GetObjectItem(pJson, "general");
  const bool format = general && (cJSON_GetObjectItemCaseSensitive(general, "colorSpace") ||
                                  cJSON_GetObjectItemCaseSensitive(general, "sampleRate"));
  if (format) {
    // The stored values are the starting point, because a client may send one key of the pair.
    // Sample rate 1 sent alone passes when the stored space is 1 and is refused when it is 0.
    int32_t space = d.output->GetObjectInt("general", "colorSpace", 0);
    int32_t rate = d.output->GetObjectInt("general", "sampleRate", 0);
    MIO_JSON_TryGetObjectItemInt(general, "colorSpace", space);
    MIO_JSON_TryGetObjectItemInt(general, "sampleRate", rate);
    if (OutputColorSample(space, rate) < 0) {
      LOG_ERROR("output %d: colour space %d with sample rate %d is not supported", o, space, rate);
      return 0;
    }
  }
  // Follows the pair check, so an unsupported combination does not reach the record or the file.
  if (d.output->JsonToDataChecked(pJson) != DAT_JSON_FITS) return 0;
  // The card is addressed when colour space or sample rate was sent; a change of name, for
  // example, is just saved.
  const uint8_t ack = format ? Func_SetImageInfo(o) : 0;
  const bool saved = d.output->Save();
  if (!saved) LOG_ERROR("output file %s not saved", FileOf(o).c_str());
  LOG_DEBUG("UpdataInputGenaral Output %d.", o);
  return ack == 0 && saved ? 1 : 0;
}

int BUSL_OutputManage::UpdataOutputImageQuality(const MIO_JSON* pJson, uint8_t o) {
  if (!Valid(o) || !pJson) return 0;
  BUSL_OutputData& d = OutputData[o];
  MIO_WriteGuard lock(d.rwlock);
  if (!d.IsCreate || !d.output) return 0;
  // A JSON that does not fit ends the call before the card or the file is touched.
  if (d.output->JsonToDataChecked(pJson) != DAT_JSON_FITS) return 0;
  const uint8_t ack = Func_SetOutputColor(o);
  const bool saved = d.output->Save();
  if (!saved) LOG_ERROR("output file %s not saved", FileOf(o).c_str());
  return ack == 0 && saved ? 1 : 0;
}

int BUSL_OutputManage::UpdataOutputGamma(const MIO_JSON* pJson, uint8_t o) {
  if (!Valid(o) || !pJson) return 0;
  BUSL_OutputData& d = OutputData[o];
  MIO_WriteGuard lock(d.rwlock);
  if (!d.IsCreate || !d.output) return 0;
  if (d.output->JsonToDataChecked(pJson) != DAT_JSON_FITS) return 0;
  const uint8_t ack = Func_SetOutputGamma(o);
  // The gamma block is followed by a global update on the bus, a step the image quality path does
  // not have.
  if (chassis.bus) chassis.bus->FpgaGlobalUpdate();
  const bool saved = d.output->Save();
  if (!saved) LOG_ERROR("output file %s not saved", FileOf(o).c_str());
  return ack == 0 && saved ? 1 : 0;
}

// Stores the crop, refreshes its cached copy and then clears the display of the screen on this
// output. If the JSON does not fit or the save fails, it returns 0 before the cached crop or a
// screen is touched.
int BUSL_OutputManage::SetOutputCrop(uint8_t OutputId, const MIO_JSON* pJson) {
  if (!pJson) LOG_ERROR("pJson is NULL");
  if (!Valid(OutputId)) LOG_ERROR("output id is err");
  if (!pJson || !Valid(OutputId)) return 0;
  BUSL_OutputData& d = OutputData[OutputId];
  {
    MIO_WriteGuard lock(d.rwlock);
    if (!d.IsCreate || !d.output) return 0;
    if (d.output->JsonToDataChecked(pJson) != DAT_JSON_FITS) return 0;
    if (!d.output->Save()) {
      LOG_ERROR("output file %s not saved", FileOf(OutputId).c_str());
      return 0;
    }
    // GetOutputCrop hands out this copy, so it must be refreshed whenever the crop keys change.
    CropData& c = d.crop;
    c.crop_en = static_cast<uint8_t>(d.output->GetObjectInt("crop", "enable", 0));
    c.crop_x = d.output->GetObjectInt("crop", "x", 0);
    c.crop_y = d.output->GetObjectInt("crop", "y", 0);
    c.crop_width = d.output->GetObjectInt("crop", "width", 1920);
    c.crop_height = d.output->GetObjectInt("crop", "height", 1080);
    LOG_DEBUG("Output crop en[%d] x[%d] y[%d] width[%d] height[%d]", c.crop_en, c.crop_x,
              c.crop_y, c.crop_width, c.crop_height);
  }
  // Screen list before output in the lock order: only now, with the output released.
  if (BUSL_ScreenListManage* list = screens.load(std::memory_order_acquire))
    list->ClearScreenDisplay4OutputId(OutputId);
  return 1;
}

// The high byte selects the group and the low byte the index: 0x0003 gives 3, 0x0105 gives 0x25,
// and 0x0203 gives 0x12 from the table. An index past its group, such as 0x0008, or an unknown
// group gives 0x200.
uint16_t output_test_mode_convert(uint16_t mode) {
  constexpr uint16_t kNone = 0x200;
  // Looked up by position; the entries for index 2 and 3 are not in numeric order, so a plain
  // offset would not do.
  static constexpr uint16_t kGroup2[] = {0x10, 0x11, 0x13, 0x12, 0x14, 0x15};
  const unsigned group = mode >> 8, index = mode & 0xFF;
  switch (group) {
    case 0: return index <= 7 ? static_cast<uint16_t>(index) : kNone;
    case 1: return index <= 7 ? static_cast<uint16_t>(0x20 + index) : kNone;
    case 2: return index < std::size(kGroup2) ? kGroup2[index] : kNone;
    default: return kNone;
  }
}

// Slot and channel count from 1 here too: output 13, in slot 26 channel 1, gives the name
// EDID_Export_output27_2.dat.
std::string OutputEdidExportPath(uint8_t o) {
  char name[64];
  snprintf(name, sizeof name, "/tmp/EDID_Export_output%d_%d.dat", OutputSlot(o) + 1,
           OutputChannel(o) + 1);
  return platform::Path(name);
}

// Sends the pattern held in the record and takes no lock; SetTestInfo calls it with the write lock
// held.
uint8_t BUSL_OutputManage::Func_SetTestpattern(uint8_t o) {
  if (!Valid(o) || !OutputData[o].IsCreate || !OutputData[o].output) return ERR_F_IDERROR;
  const uint8_t slot = OutputSlot(o);
  if (!chassis.slots || !chassis.bus || chassis.slots->CardType(slot) != CARD_OUTPUT)
    return ERR_F_INNERERROR;
  const DAT_DataClass* r = OutputData[o].output.get();
  const uint16_t mode = output_test_mode_convert(
      static_cast<uint16_t>(r->GetObjectInt("testPattern", "testPattern", 0)));
  // output_test_pattern_info_t: mode u16, bright, grid, speed; the cards count brightness and
  // speed down from 3.
  uint8_t b[5];
  MIO_PutLe16(b, mode);
  // A stored brightness of 1 goes out as 2, and 3 goes out as 0; speed is turned round in the same
  // way.
  b[2] = static_cast<uint8_t>(3 - r->GetObjectInt("testPattern", "bright", 0));
  b[3] = static_cast<uint8_t>(r->GetObjectInt("testPattern", "grid", 0));
  b[4] = static_cast<uint8_t>(3 - r->GetObjectInt("testPattern", "speed", 0));
  pro_subcard_t pro = Request(o, OUTPUTCARD_INTFTESTPATTERN, Mode_FPGA, PROTOCOL_TYPE_VER1, b, 5);
  // Request filled in ModelId; this command goes out with DataModelId instead, which is why it
  // does not use Write.
  pro.subcard_info.model_id = static_cast<uint16_t>(chassis.slots->DataModelId(slot));
  return static_cast<uint8_t>(chassis.bus->WriteOutputCard(&pro));
}

// Puts the pattern into the record and sends it, but does not save, so the file is not changed by
// this call.
uint8_t BUSL_OutputManage::SetTestInfo(uint8_t o, const preset_test_pattern_t* pattern) {
  if (!Valid(o) || !pattern) return ERR_F_IDERROR;
  BUSL_OutputData& d = OutputData[o];
  MIO_WriteGuard lock(d.rwlock);
  if (!d.IsCreate || !d.output) return ERR_F_IDERROR;
  d.output->SetObjectInt("testPattern", "testPattern", pattern->mode);
  d.output->SetObjectInt("testPattern", "bright", pattern->bright);
  d.output->SetObjectInt("testPattern", "grid", pattern->grid);
  d.output->SetObjectInt("testPattern", "speed", pattern->speed);
  uint8_t r = Func_SetTestpattern(o);
  // A slot id error gets one second try after the bus has handed out the slot ids again; the
  // second answer is final.
  if (r == ERR_F_SUBCARD_SLOTIDERR) {
    if (chassis.bus) chassis.bus->AllotSubcardSlotID();
    r = Func_SetTestpattern(o);
  }
  return r;
}

// The buffer must hold kEdidBytes bytes. No lock is taken here; GetOuputReadEDID calls it under
// the output's read lock.
uint8_t BUSL_OutputManage::ReadOutputEDID(uint8_t o, uint8_t* data) {
  if (!Valid(o) || !data || !chassis.slots) return ERR_F_IDERROR;
  if (!chassis.bus) return ERR_F_INNERERROR;
  pro_subcard_t pro = Request(o, OUTPUTCARD_INTERFACREADEDID, Mode_MCU,
                              chassis.slots->ProtocolType(OutputSlot(o)), data, kEdidBytes);
  return static_cast<uint8_t>(chassis.bus->ReadOutputCard(&pro));
}

// Reads the display's EDID through the card, writes it to an export file and returns that file's
// name. The name is filled in last, so a failed read or write leaves it as reset at the start.
int BUSL_OutputManage::GetOuputReadEDID(uint8_t o, EDID_File_Info* edid_file) {
  if (!Valid(o) || !edid_file) return 0;
  *edid_file = EDID_File_Info{};
  BUSL_OutputData& d = OutputData[o];
  MIO_ReadGuard lock(d.rwlock);
  // An output without its card has no display to read: no file of zeros is made for it.
  if (!d.IsCreate) return 0;
  printf("output %d read edid\n", o);
  uint8_t edid[kEdidBytes] = {};
  const uint8_t ack = ReadOutputEDID(o, edid);
  if (ack != 0) {
    LOG_ERROR("output %d EDID read failed, ack %d", o, ack);
    return 0;
  }
  const std::string file = OutputEdidExportPath(o);
  printf("edid path:%s\n", file.c_str());
  // Equal length is refused as well, because the copy below also needs room for the closing zero.
  if (file.size() >= sizeof edid_file->name) return 0;
  if (save_edid_file(file.c_str(), edid) != 0) return 0;
  memcpy(edid_file->name, file.c_str(), file.size() + 1);
  return 1;
}

uint8_t BUSL_OutputManage::Func_SetImageInfo(uint8_t o) {
  if (!Valid(o)) {
    LOG_ERROR("output id err");
    return ERR_F_IDERROR;
  }
  const BUSL_OutputData& d = OutputData[o];
  if (!d.IsCreate || !d.output || !chassis.slots) return ERR_F_IDERROR;
  const int space = d.output->GetObjectInt("general", "colorSpace", 0);
  const int rate = d.output->GetObjectInt("general", "sampleRate", 0);
  const int format = OutputColorSample(space, rate);
  // The pair may come from a file rather than a checked client request, so it is tested again
  // before it becomes a byte for the card.
  if (format < 0) return ERR_F_IDERROR;
  const uint8_t sample = static_cast<uint8_t>(format);
  // Output_image: interface_no @0 (0), color_sample @1, bit @2.
  uint8_t block[3] = {0, sample,
                      static_cast<uint8_t>(d.output->GetObjectInt("general", "colorDepth", 0))};
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_INTFATTR, Mode_MCU,
                                    chassis.slots->ProtocolType(OutputSlot(o)), block, 3));
}

uint8_t BUSL_OutputManage::Func_SetOutputColor(uint8_t o) {
  if (!Valid(o) || !chassis.slots) return ERR_F_IDERROR;
  const BUSL_OutputData& d = OutputData[o];
  // An output not in service returns 0 like an accepted write, unlike Func_SetImageInfo, which
  // reports an id error.
  if (!d.IsCreate || !d.output) return 0;
  const DAT_DataClass* r = d.output.get();
  auto q3 = [r](const char* k, const char* c) {
    return static_cast<uint8_t>(r->GetObject3Int("imageQuality", k, c, 50));
  };
  const uint8_t saturation = static_cast<uint8_t>(r->GetObjectInt("imageQuality", "saturation", 50));
  const int hue = r->GetObjectInt("imageQuality", "hue", 0);
  const uint16_t temp = static_cast<uint16_t>(r->GetObjectInt("imageQuality", "colorTemperature", 6500));
  const e_protocol_type_t proto = chassis.slots->ProtocolType(OutputSlot(o));
  // Zeroed because neither layout sets every byte: version 2 leaves 1, 2 and 16 to 18 at 0,
  // version 1 leaves 0 and 11.
  uint8_t b[19] = {};
  uint32_t len;
  if (proto == PROTOCOL_TYPE_VER2) {
    // output_csc_info_v2_t, 19 bytes: channel, input/output colour 0, brightness x4,
    // contrast x4, saturation, hue u16, colour temperature u16, three gains 0.
    b[0] = OutputChannel(o);
    b[3] = q3("brightness", "all"), b[4] = q3("brightness", "R");
    b[5] = q3("brightness", "G"), b[6] = q3("brightness", "B");
    b[7] = q3("contrast", "all"), b[8] = q3("contrast", "R");
    b[9] = q3("contrast", "G"), b[10] = q3("contrast", "B");
    b[11] = saturation;
    MIO_PutLe16(b + 12, static_cast<uint16_t>(hue));
    MIO_PutLe16(b + 14, temp);
    len = 19;
  } else {
    // output_csc_info_t, 15 bytes: 0, brightness x4, colour temperature u16, contrast x4,
    // sharpness 0, saturation, hue i16.
    b[1] = q3("brightness", "all"), b[2] = q3("brightness", "R");
    b[3] = q3("brightness", "G"), b[4] = q3("brightness", "B");
    MIO_PutLe16(b + 5, temp);
    b[7] = q3("contrast", "all"), b[8] = q3("contrast", "R");
    b[9] = q3("contrast", "G"), b[10] = q3("contrast", "B");
    b[12] = saturation;
    // A negative hue travels in two's complement: -30 becomes 0xFFE2, sent as E2 FF.
    MIO_PutLe16(b + 13, static_cast<uint16_t>(static_cast<int16_t>(hue)));
    len = 15;
  }
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_INTFCSCCFG, Mode_MCU, proto, b, len));
}

uint8_t BUSL_OutputManage::Func_SetOutputGamma(uint8_t o) {
  if (!Valid(o) || !chassis.slots || !OutputData[o].output) return ERR_F_IDERROR;
  uint8_t b[2];
  // Two bytes, low byte first: a gamma of 100 goes out as 64 00.
  MIO_PutLe16(b, static_cast<uint16_t>(OutputData[o].output->GetObjectInt("gamma", "gamma", 25)));
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_INTFGAMMACFG, Mode_MCU,
                                    chassis.slots->ProtocolType(OutputSlot(o)), b, 2));
}

uint8_t BUSL_OutputManage::SetOutputPassiveColor(uint8_t o) {
  if (!Valid(o)) return ERR_F_IDERROR;
  uint8_t b[4] = {};
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_PASSIVECOLOR, Mode_FPGA, PROTOCOL_TYPE_VER1, b, 4));
}

// Resets the picture settings in the data object alone. CreateOutput saves them and sends them to
// the card afterwards.
void BUSL_OutputManage::ResetOutputInterfaceParamData(uint8_t o) {
  if (!Valid(o) || !OutputData[o].output) return;
  DAT_DataClass* r = OutputData[o].output.get();
  r->SetObjectInt("general", "colorDepth", 8);
  r->SetObjectInt("general", "colorSpace", 0);
  r->SetObjectInt("general", "sampleRate", 0);
  r->SetObjectInt("imageQuality", "hue", 0);
  r->SetObjectInt("imageQuality", "saturation", 50);
  for (const char* k : {"contrast", "brightness"})
    for (const char* c : {"all", "R", "G", "B"}) r->SetObject3Int("imageQuality", k, c, 50);
  r->SetObjectInt("gamma", "gamma", 100);
}

// Takes the output's write lock itself; a caller that already holds it uses the Unlock variant
// instead.
uint8_t BUSL_OutputManage::Func_SetFixedPosition(uint8_t o, uint8_t enable) {
  if (!Valid(o)) return ERR_F_IDERROR;
  MIO_WriteGuard lock(OutputData[o].rwlock);
  return Func_SetFixedPositionUnlock(o, enable);
}

uint8_t BUSL_OutputManage::Func_SetFixedPositionUnlock(uint8_t o, uint8_t enable) {
  if (!Valid(o) || !OutputData[o].IsCreate || !chassis.slots) return ERR_F_IDERROR;
  uint8_t value = enable;
  return static_cast<uint8_t>(Write(o, OUTPUTCARD_INTFFIXEDPOSITION, Mode_MCU,
                                    chassis.slots->ProtocolType(OutputSlot(o)), &value, 1));
}

// Lets outside code hold an output's lock over several steps. Each successful take needs one
// PermitRelease with the same id. An id out of range locks nothing and releases nothing, so such a
// pair stays balanced.
void BUSL_OutputManage::PermitRead(uint8_t o) {
  if (Valid(o)) OutputData[o].rwlock.ReadLock();
}
void BUSL_OutputManage::PermitWrite(uint8_t o) {
  if (Valid(o)) OutputData[o].rwlock.WriteLock();
}
void BUSL_OutputManage::PermitRelease(uint8_t o) {
  if (Valid(o)) OutputData[o].rwlock.Unlock();
}

uint8_t BUSL_OutputManage::GetOutputIsCreate(uint8_t o) {
  if (!Valid(o)) return 0;
  MIO_ReadGuard lock(OutputData[o].rwlock);
  return OutputData[o].IsCreate;
}

// Changes the flag alone, without the file reading and card writes of CreateOutput. A status other
// than 0 or 1 is ignored.
void BUSL_OutputManage::SetOutputIsCreate(uint8_t o, uint8_t status) {
  if (!Valid(o) || status > 1) return;
  MIO_WriteGuard lock(OutputData[o].rwlock);
  OutputData[o].IsCreate = status;
}

// Both values are read under one lock, so they belong to the same timing. On 0 the caller's
// variables are not written.
int BUSL_OutputManage::GetOutputHV(uint8_t o, uint16_t* h, uint16_t* v) {
  if (!Valid(o) || !h || !v) return 0;
  MIO_ReadGuard lock(OutputData[o].rwlock);
  *h = OutputData[o].timing.HActive;
  *v = OutputData[o].timing.VActive;
  return 1;
}

// Copies the whole crop under the lock, so the caller gets a consistent set and can use it after
// the lock is released.
int BUSL_OutputManage::GetOutputCrop(uint8_t o, CropData* crop) {
  if (!Valid(o) || !crop) return 0;
  MIO_ReadGuard lock(OutputData[o].rwlock);
  *crop = OutputData[o].crop;
  return 1;
}

int IsOutputValid(const BUSL_OutputManage* outputs, int output_id) {
  // 255 means no output is bound, a normal state, so it returns 0 without the error logged for
  // other unusable ids.
  if (output_id == kOutputNone) return 0;
  // The range tests stand first because the id indexes OutputData at the end of the condition.
  if (output_id < 0 || output_id >= kOutputCount || !outputs ||
      !outputs->OutputData[output_id].IsCreate) {
    LOG_ERROR("Output is invalid [%d]", output_id);
    return 0;
  }
  return 1;
}
