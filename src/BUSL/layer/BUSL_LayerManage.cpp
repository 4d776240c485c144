// Layer record, its file and the operations that change a layer and drive the cards.
#include "BUSL/layer/BUSL_LayerManage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BUSL/input/BUSL_InputTypes.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr const char* kLayerTemplate = "./node/layer.json";
// These pauses are in microseconds, the unit Chassis().Sleep takes: 80 ms after an update, 140 ms
// after a creation and 80 ms on either side of a source change.
constexpr uint32_t kCrossSettleUpdateUs = 80000;
constexpr uint32_t kCrossSettleCreateUs = 140000;
constexpr uint32_t kSourceChangeUs = 80000;

// Has to pass before an id is turned into a slot, since BUSL_InputSlot does no range check of its
// own.
bool ValidInput(int id) { return id >= 0 && id < 160; }

// Slot 20 is card 0, slot 24 is card 2 and slot 58 is card 19. Lower slots can give a negative
// index, so code that indexes an array with it checks the range first.
int CardOfSlot(int slot) { return (slot - 20) / 2; }

// Model id of the card behind a layer's source.
int SlotModelOf(BUSL_LayerChassis& c, int inputId, int src_type) {
  // IP streams and montages report the decoder model whatever the input id says, so the id is
  // checked only for the remaining types.
  if (src_type == SOURCE_IPC || src_type == SOURCE_MOSAIC) return kModelIpDecoder;
  if (!ValidInput(inputId)) return kModelIdEmptySlot;
  return c.SlotModelId(static_cast<uint8_t>(BUSL_InputSlot(inputId)));
}

// Gives the effective type after the function of the interface is taken into account, which is the
// form LoadFile compares with the stored interfaceType.
int InterfaceTypeOf(BUSL_LayerChassis& c, int inputId, int src_type) {
  if (src_type == SOURCE_IPC || src_type == SOURCE_MOSAIC) return INTF_RJ45;
  if (!ValidInput(inputId)) return INTF_IDLE;
  const auto slot = static_cast<uint8_t>(BUSL_InputSlot(inputId));
  const auto intf = static_cast<uint8_t>(inputId % 4);
  return GetInputIntfTypeByFuncType(c.SlotModelId(slot),
                                    static_cast<uint8_t>(c.SlotInterfaceType(slot, intf)),
                                    static_cast<uint8_t>(c.SlotInterfaceFunction(slot, intf)));
}

// Screen-wide latch of the card writes made so far.
void GlobalUpdate(BUSL_LayerChassis& c) { c.FpgaGlobalUpdate(); }

}  // namespace

En_IntfType_t GetInputIntfTypeByFuncType(uint16_t modelID, uint8_t intf_type, uint8_t func_type) {
  if (func_type == FUNC_IDLE) return INTF_IDLE;
  if (modelID == kModelIpDecoder) return INTF_RJ45;
  if (intf_type == INTF_HDMI_2_0 && func_type == FUNC_DP_1_2) return INTF_DP_1_2;
  if (intf_type == INTF_USB) return INTF_RJ45;
  return static_cast<En_IntfType_t>(intf_type);
}

// Search predicate for RstLayerNotUsedScaler: a match means the layer's current list still holds
// that scaler of that slot. An empty node never matches.
bool LayerNotUsedScalerAssertXY(ZNodeClass* znode, int X, int Y) {
  const auto* e = ZNodeContent<layer_interface_t>(znode);
  return e && e->out_slot_id == X && e->out_channel == Y;
}

std::unique_ptr<BUSL_LayerManage> BUSL_CreateLayerManageStruct() {
  return std::make_unique<BUSL_LayerManage>();
}

BUSL_LayerManage::~BUSL_LayerManage() { Dispose(); }

// The template fills the record with its fields before a layer file or client data is laid over
// it. The scene pointer is only borrowed, and Screen and Chassis depend on it for the layer's
// whole life.
void BUSL_LayerManage::Init(const std::string& folder, BUSL_ScenePlayManage* scene) {
  path = folder;
  LayerData = DAT_DataClassCreate();
  snprintf(LayerData->filename, sizeof LayerData->filename, "%s", kLayerTemplate);
  LayerData->Init();
  pFatherScenePlay = scene;
  pintf_head = ZListClassCreateSimple();
}

// May run more than once, since each part is tested and reset. The scalers go back before the list
// is destroyed because the release walks that list. It also reaches the pools through the scene
// and screen, so those must still exist when a layer with scalers is disposed of.
void BUSL_LayerManage::Dispose() {
  if (LayerData) {
    LayerData->Dispose();
    LayerData.reset();
    ReleaseLayerUsedScaler2();
  }
  if (pintf_head) {
    pintf_head->Dispose();
    pintf_head.reset();
  }
}

BUSL_SceneScreen* BUSL_LayerManage::Screen() const {
  return pFatherScenePlay ? pFatherScenePlay->pFatherScreen : nullptr;
}

// Always yields a usable reference. A layer without a scene or screen gets the chassis with no
// cards, where writes fail with an error code and the scaler pools are null.
BUSL_LayerChassis& BUSL_LayerManage::Chassis() const {
  BUSL_SceneScreen* s = Screen();
  return s ? s->Chassis() : BUSL_NoScreenLayerChassis();
}

std::string BUSL_LayerManage::FileName(int id) const {
  // Nothing is put between folder and name, so the folder given to Init must end with its
  // separator: "a/" and id 3 give "a/layer3.json".
  return path + "layer" + std::to_string(id) + ".json";
}

// Copies one way, from the record into LayerAttr. Run it after changing the record, or the split
// and the walks go on with old values. A value set in LayerAttr alone is lost at the next call, so
// changes meant to last must be in the record too.
void BUSL_LayerManage::SyncLayerData() {
  if (!LayerData) return;
  const DAT_DataClass& d = *LayerData;
  layer_attribute_t& a = this->LayerAttr;
  a.src_type = static_cast<uint8_t>(d.GetObjectInt("source", "sourceType", 0));
  a.src_id = static_cast<uint8_t>(d.GetObjectInt("source", "inputId", 0));
  a.crop_id = static_cast<uint8_t>(d.GetObjectInt("source", "cropId", 0));
  a.src_modelid = static_cast<uint16_t>(d.GetObjectInt("source", "modelId", kModelInputDefault));
  a.src_interface_type = static_cast<uint8_t>(d.GetObjectInt("source", "interfaceType", 0));
  a.src_functionType = static_cast<uint8_t>(d.GetObjectInt("source", "functionType", 0));
  a.slot_id = static_cast<uint8_t>(d.GetObjectInt("source", "slotId", 0));
  // Stream and template ids are kept as int because their "none" value 0xFFFF does not fit the
  // byte used for the input, crop and decoder ids.
  a.stream_id = d.GetObjectInt("source", "streamId", 0);
  a.templateId = d.GetObjectInt("source", "templateId", 0);
  a.src_decode_id = static_cast<uint8_t>(d.GetObjectInt("source", "decodeId", 255));
  a.original_srcId = static_cast<uint8_t>(d.GetObjectInt("source", "originalInputId", 0));
  a.original_cropId = static_cast<uint8_t>(d.GetObjectInt("source", "originalCropId", 0));
  a.zorder = static_cast<uint8_t>(d.GetObjectInt("general", "zorder", 0));
  a.is_bkg = d.GetObjectInt("general", "isBackground", 0) != 0;
  a.is_freeze = d.GetObjectInt("general", "isFreeze", 0) != 0;
  a.fliptype = static_cast<uint8_t>(d.GetObjectInt("general", "flipType", 0));
  a.window.h_start = d.GetObjectInt("window", "x", 0);
  a.window.v_start = d.GetObjectInt("window", "y", 0);
  a.window.h_width = d.GetObjectInt("window", "width", 0);
  a.window.v_width = d.GetObjectInt("window", "height", 0);
}

// Changes the record and LayerAttr only; saving and placing are left to the caller. A layer
// counted in a stream has to call ReleaseIPCSource first, because the stream id needed for that
// release is overwritten here.
void BUSL_LayerManage::SetLayerDataToSourceIdle() {
  if (!LayerData) return;
  LayerAttr.src_type = SOURCE_IDLE;
  LayerData->SetObjectInt("source", "sourceType", 0);
  LayerData->SetObjectInt("source", "cropId", 255);
  LayerData->SetObjectInt("source", "decodeId", 255);
  LayerData->SetObjectInt("source", "inputId", 0);
  LayerData->SetObjectInt("source", "streamId", 0xFFFF);
  LayerData->SetObjectInt("source", "templateId", 0xFFFF);
  LayerData->SetObjectInt("source", "videoMode", 255);
  SyncLayerData();
}

bool BUSL_LayerManage::Save() {
  if (!LayerData) return false;
  // The file name is built from LayerID, so LayerID must be set before the first save.
  // SaveLayerData goes by the file name remembered in the record instead.
  return LayerData->SaveDataToJSON(FileName(LayerID).c_str());
}

void BUSL_LayerManage::SaveLayerData() {
  if (!LayerData) {
    LOG_ERROR("stu is null");
    return;
  }
  // The remembered name is empty until a load, or the crop fallback in GetLayerCrop, has set it.
  if (LayerData->dataFileName.empty()) {
    LOG_ERROR("stu data filename is null");
    return;
  }
  LayerData->Save();
}

void BUSL_LayerManage::UpdateLayerData(const MIO_JSON* pJson) {
  LayerData->JsonToData(pJson);
  const int inputId = LayerData->GetObjectInt("source", "inputId", 0);
  const int type = LayerData->GetObjectInt("source", "sourceType", 0);
  BUSL_LayerChassis& c = Chassis();
  // The model and interface type come from the chassis and replace whatever the client sent.
  // LayerAttr is not refreshed here, so every caller follows with SyncLayerData.
  LayerData->SetObjectInt("source", "modelId", SlotModelOf(c, inputId, type));
  LayerData->SetObjectInt("source", "interfaceType", InterfaceTypeOf(c, inputId, type));
}

// ---- Loading -------------------------------------------------------------------------------

int BUSL_LayerManage::Load(int id, int layer_status) { return LoadFile(id, layer_status, 0, false); }

int BUSL_LayerManage::LoadScene(int id, int layer_status) {
  // With process_flag 1 the blocks are computed and kept in the used-interface list without being
  // sent. FuncSetLayerUsedScaler can send them later. IP stream and montage layers are placed with
  // process_flag 0 on this road too.
  return LoadFile(id, layer_status, 1, true);
}

// Shared road of Load and LoadScene. Returns -1 for an unreadable file, -5 for an interface whose
// function is idle, -2 when the stored interface does not match the present card, and otherwise
// the placement result. For an IP stream outside a scene load the result is 0 whatever the
// placement gave.
int BUSL_LayerManage::LoadFile(int id, int layer_status, uint8_t process_flag, bool scene) {
  const std::string file = FileName(id);
  if (!LayerData || !LayerData->LoadDataFromJSON(file.c_str())) {
    LOG_ERROR("layer file %s cannot be read", file.c_str());
    return -1;
  }
  LayerData->dataFileName = file;
  LayerID = id;
  // The file's number is the layer's id; a record without it would be listed as layer -1.
  LayerData->SetObjectInt("general", "layerId", id);
  SyncLayerData();
  BUSL_LayerChassis& c = Chassis();
  const layer_attribute_t& a = LayerAttr;

  if (a.src_type <= SOURCE_OSD) {
    // An id out of range, such as 255, is looked up as input 0 so that the slot queries below stay
    // in range.
    const int inputId = ValidInput(a.src_id) ? a.src_id : 0;
    const auto slot = static_cast<uint8_t>(BUSL_InputSlot(inputId));
    const auto intf = static_cast<uint8_t>(inputId % 4);
    const int functionType = c.SlotInterfaceFunction(slot, intf);
    const int interfaceType = c.SlotInterfaceType(slot, intf);
    const uint16_t model = c.SlotModelId(slot);
    const En_IntfType_t real = GetInputIntfTypeByFuncType(
        model, static_cast<uint8_t>(interfaceType), static_cast<uint8_t>(functionType));
    if (functionType == FUNC_IDLE) {
      LOG_DEBUG("QRVK functionType is 255");
      return -5;
    }
    // Only input layers are compared, and the comparison is dropped when both the stored and the
    // present model are kModelInput7B03. The stored type is held against the effective type, the
    // stored function against the raw one.
    if (!(model == kModelInput7B03 && a.src_modelid == kModelInput7B03) &&
        a.src_type == SOURCE_INPUT &&
        (a.src_interface_type != real || a.src_functionType != functionType)) {
      LOG_ERROR("QRVK LayerAttr.src_type:%d,LayerAttr.src_interface_type:%d,interfaceType:%d "
                "stu->LayerAttr.src_functionType %d functionType is %d",
                a.src_type, a.src_interface_type, real, a.src_functionType, functionType);
      return -2;
    }
    // A changed card model drops the input's hot-backup binding, and the source the user chose may
    // be put back. Both come before the placement, which reads the source from LayerAttr. A scene
    // load does neither.
    if (!scene && a.src_modelid != model) c.ClearInputBackupBind(a.src_id);
    if (!scene) RestoreChosenSource();
    return func_SetLayerParam(0, process_flag, layer_status);
  }
  if (a.src_type == SOURCE_IPC || a.src_type == SOURCE_MOSAIC) {
    if (scene)
      LOG_INFO("layerId:%d, layer_slot_id:%d, layer_videoMode:%d", LayerID, a.slot_id,
               LayerData->GetObjectInt("source", "videoMode", 255));
    else
      LOG_INFO("layerId:%d, slot_id:%d, videoMode:%d", LayerID, a.slot_id,
               LayerData->GetObjectInt("source", "videoMode", 255));
    int ret = 0;
    if (a.src_type == SOURCE_IPC) {
      codeStream_t* st = LayerStream();
      // A scene load also treats a stream with videoMode 0 as gone; a plain load asks only whether
      // the stream exists.
      if (!st || (scene && st->streamData->GetInt("videoMode", 255) == 0)) {
        if (scene) LOG_INFO("src_type:%d, ipcstreamId:%d isn`t exist", a.src_type, a.stream_id);
        SetLayerDataToSourceIdle();
        // A layer that lost its stream is still placed, now as an idle source, so it keeps its
        // window on the screen.
        ret = func_SetLayerParam(0, 0, layer_status);
      } else if (_ApplyLayerDecoder() == 0) {
        ret = func_SetLayerParam(0, 0, layer_status);
        if (scene && ret == kCalcNoScaler) {
          LOG_NOTICE("scaler is not enough");
          // Without scalers the layer cannot show the stream, so its count in the stream is given
          // up again.
          ReleaseIPCSource();
        }
      }
      Save();
      return scene ? ret : 0;
    }
    // A montage without a template in use on its input goes idle, but the placement and the save
    // below still run.
    if (!LayerTemplate()) {
      if (scene) LOG_INFO("src_type:%d, inputId:%d", a.src_type, a.src_id);
      SetLayerDataToSourceIdle();
    }
    ret = func_SetLayerParam(0, 0, layer_status);
    Save();
    return ret;
  }
  return 0;
}

// Reads the record and nothing more: no scaler or decoder is taken and no card is written.
int BUSL_LayerManage::LoadNonTime(int id) {
  const std::string file = FileName(id);
  if (!LayerData || !LayerData->LoadDataFromJSON(file.c_str())) return -1;
  LayerData->dataFileName = file;
  LayerID = id;
  LayerData->SetObjectInt("general", "layerId", id);
  SyncLayerData();
  return 0;
}

// ---- Placement -----------------------------------------------------------------------------

int BUSL_LayerManage::func_SetLayerParam(uint8_t flag, uint8_t process_flag, int layer_status) {
  if (!pFatherScenePlay) {
    LOG_ERROR("Layer func_set Error:pLayer or pLayer->pFatherScenePlay is NULL");
    return -1;
  }
  BUSL_SceneScreen* screen = Screen();
  if (!screen) {
    LOG_ERROR("Layer func_set Error:pScenePlay->pFatherScreen is NULL");
    return -1;
  }
  // Runs before CalcPara because it may replace LayerAttr.src_id with the backup input, and the
  // placement has to use the input that is really shown. Its result does not matter here: a layer
  // that needs no switch is placed as it is.
  func_layer_inputbackup_check();
  return screen->CalcPara(this, flag, process_flag, layer_status);
}

// Returns 0 only when the layer was moved to another input. -3 means the source is not an input,
// -2 that the input is in no backup relation, and -1 that backup is off or nothing needs to
// change.
int BUSL_LayerManage::func_layer_inputbackup_check() {
  if (LayerAttr.src_type != SOURCE_INPUT) {
    LOG_INFO("inputbackup layer is null or layer sourceType isn`t input");
    return -3;
  }
  BUSL_LayerChassis& c = Chassis();
  // Cleared before the relation is asked for, so a value from an earlier check does not outlive
  // the relation it came from.
  inputbackup_en = 0;
  int actual = 0, signal = 0;
  if (c.ValidInputBackup(LayerAttr.src_id, &actual, &signal) != 0) return -2;
  if (!c.InputBackupEnabled()) return -1;
  LOG_DEBUG("inputbackup check layer start: layerId[%d], sourceId[%d], cropId[%d]", LayerID,
            LayerAttr.src_id, LayerAttr.crop_id);
  if (signal == 90) inputbackup_en = 1;
  // Nothing to switch when the input to show is already the one shown, or when the answer is 255
  // or otherwise outside 0..159.
  if (actual == LayerAttr.src_id || actual == 255 || !ValidInput(actual)) return -1;
  if (LayerAttr.crop_id != 255) {
    _size_pos_t crop{};
    // The crop id belongs to the old input. When the new one has no crop of that id, the layer
    // shows the whole picture (255).
    if (c.CropSearch(actual, LayerAttr.crop_id, &crop) != 0) LayerAttr.crop_id = 255;
  }
  LOG_DEBUG("inputbackup check and switch ok ! input_id[%d], actual_input_id[%d]",
            LayerAttr.src_id, actual);
  LayerAttr.src_id = static_cast<uint8_t>(actual);
  LayerData->SetObjectInt("source", "inputId", LayerAttr.src_id);
  LayerData->SetObjectInt("source", "cropId", LayerAttr.crop_id);
  BUSL_SceneScreen* s = Screen();
  // On a non-time screen the switch stays in memory; this method writes no file for it.
  if (s && !s->NonTime()) Save();
  LOG_DEBUG("inputbackup check layer end! layerId[%d], sourceId[%d], cropId[%d]", LayerID,
            LayerAttr.src_id, LayerAttr.crop_id);
  return 0;
}

// Puts a layer back on its original source after the hot backup moved it. The original ids in the
// record tell what was chosen, and src_id and crop_id what is shown now.
void BUSL_LayerManage::RestoreChosenSource() {
  const layer_attribute_t& a = LayerAttr;
  if (a.src_type != SOURCE_INPUT || (a.original_srcId == a.src_id && a.original_cropId == a.crop_id) ||
      !ValidInput(a.original_srcId))
    return;
  BUSL_LayerChassis& c = Chassis();
  hot_backup_t hb;
  int r = c.HotBackup(a.original_srcId, a.original_cropId, &hb);
  // -2 says that the input has no such crop. The binding of the whole input, asked for with 255,
  // then decides.
  if (r == -2) r = c.HotBackup(a.original_srcId, 255, &hb);
  // Only a layer the hot backup moved: it shows the bound partner of its chosen source.
  if (r != 0 || !hb.en || hb.src_id != a.src_id) return;
  // While the chosen input has no signal the layer stays on the partner, and only the flag is left
  // for a later return.
  if (c.InputSignalState(a.original_srcId) != 1) {
    hotbackup_switched = 1;  // back once the chosen input has its signal again
    return;
  }
  const int input = a.original_srcId;
  LayerData->SetObjectInt("source", "inputId", input);
  LayerData->SetObjectInt("source", "cropId", a.original_cropId);
  // Model, interface type and function are refreshed together with the input. LoadFile compares
  // the last two with the card at the next load and refuses the layer if they differ.
  LayerData->SetObjectInt("source", "modelId", SlotModelOf(c, input, SOURCE_INPUT));
  LayerData->SetObjectInt("source", "interfaceType", InterfaceTypeOf(c, input, SOURCE_INPUT));
  LayerData->SetObjectInt("source", "functionType",
                          c.SlotInterfaceFunction(static_cast<uint8_t>(BUSL_InputSlot(input)), static_cast<uint8_t>(input % 4)));
  Save();
  SyncLayerData();
}

// True tells the caller to stop before any card access, because a non-time screen keeps its layers
// as records only. The backup check still runs, so the record names the input that would be shown.
bool BUSL_LayerManage::layer_is_none_time_check() {
  BUSL_SceneScreen* s = Screen();
  if (!s || !s->NonTime()) return false;
  func_layer_inputbackup_check();
  return true;
}

// ---- Client changes ------------------------------------------------------------------------

int BUSL_LayerManage::UpdateLayer(const MIO_JSON* pJson, int id) {
  LOG_INFO("update layer");
  if (!pJson) {
    LOG_ERROR("pjson is null");
    return -1;
  }
  // The record is filled first, then LayerAttr from it, and only then the placement runs, since it
  // works from LayerAttr.
  UpdateLayerData(pJson);
  LayerID = id;
  SyncLayerData();
  if (layer_is_none_time_check()) return 0;
  Save();
  BUSL_LayerChassis& c = Chassis();
  const int ret = func_SetLayerParam(1, 0, LAYER_IN_PGM);
  // First latch: the scaler blocks and routes take effect here. The blend enables below follow in
  // a second latch, after the pause, so a changed crosspoint has settled by then.
  GlobalUpdate(c);
  if (ret == kCalcCrossChanged) {
    LOG_INFO("update layer, cp changed, so delay 70ms");
    c.Sleep(kCrossSettleUpdateUs);
  }
  FuncSetLayerUsedBlender();
  GlobalUpdate(c);
  return ret;
}

int BUSL_LayerManage::CreateNewLayer(const MIO_JSON* pJson, int id) {
  if (!pJson) {
    LOG_ERROR("json is null");
    return -1;
  }
  UpdateLayerData(pJson);
  LayerID = id;
  SyncLayerData();
  BUSL_SceneScreen* s = Screen();
  if (!s) {
    LOG_DEBUG("Layer func_set Error:pScenePlay->pFatherScreen is NULL");
    return -1;
  }
  const layer_attribute_t& a = LayerAttr;
  // The source is checked before a decoder or scaler is taken, so a refusal here has nothing to
  // give back. LayerData and LayerAttr already hold the client's values at this point.
  if (a.src_type == SOURCE_IPC) {
    codeStream_t* st = LayerStream();
    if (!st || st->streamData->GetInt("videoMode", 255) == 0) {
      LOG_ERROR("src_type:%d, ipcSourceId:%d isn`t exist ", a.src_type, a.stream_id);
      return -1;
    }
  }
  if (a.src_type == SOURCE_MOSAIC && !LayerTemplate()) {
    LOG_ERROR("src_type:%d, inputId:%d isn`t exist", a.src_type, a.src_id);
    return -1;
  }
  BUSL_LayerChassis& c = s->Chassis();
  // A stream without a decoder skips the placement. The layer is saved all the same and 0 is
  // returned, so it exists without a picture.
  if (_ApplyLayerDecoder() == 0) {
    // With flag 0 the blocks go out without their blend enables. The layer becomes visible only
    // with FuncSetLayerUsedBlender below, once a changed route has had its 140 ms.
    const int ret = func_SetLayerParam(0, 0, LAYER_IN_PGM);
    GlobalUpdate(c);
    if (ret == kCalcNoScaler) {
      LOG_NOTICE("scaler is not enough");
      ReleaseIPCSource();
    }
    if (ret == kCalcCrossChanged) {
      LOG_INFO("create new layer, cp changed, so delay 140ms");
      c.Sleep(kCrossSettleCreateUs);
    }
    FuncSetLayerUsedBlender();
    GlobalUpdate(c);
  }
  Save();
  return 0;
}

// Changes the source while the old picture is held. The old picture is frozen and the old scalers
// are remembered and returned to the pool without being blanked. The new source is then placed and
// sent, the freeze is lifted, and old scalers the new placement did not take are blanked last.
int BUSL_LayerManage::LayerSourceChg(const MIO_JSON* pJson, int id) {
  LOG_INFO("change layer souce");
  if (!pJson) {
    LOG_ERROR("json is null");
    return -1;
  }
  const MIO_JSON* src = MIO_JSON_GetObjectItem(pJson, "source");
  if (!src) return -1;
  // Preset with the present values, so a field absent from the JSON counts as unchanged.
  int32_t newInput = LayerAttr.src_id, newStream = LayerAttr.stream_id, newType = LayerAttr.src_type;
  MIO_JSON_TryGetObjectItemInt(src, "inputId", newInput);
  MIO_JSON_TryGetObjectItemInt(src, "streamId", newStream);
  MIO_JSON_TryGetObjectItemInt(src, "sourceType", newType);
  // Streams are compared by stream id, every other type by input id. A request that changes only
  // the crop of the same input therefore counts as the same source and returns -1.
  const bool same = newType == LayerAttr.src_type &&
                    (newType == SOURCE_IPC ? newStream == LayerAttr.stream_id
                                           : newInput == LayerAttr.src_id);
  if (same) {
    LOG_ERROR("source infomation is same");
    return -1;
  }
  BUSL_IPCListManage_t* ipc = Chassis().IPCList();
  // The new source has to exist before the picture is touched; up to here a refusal leaves the
  // layer as it was.
  if (newType == SOURCE_IPC) {
    codeStream_t* st = ipc && newStream >= 0 && newStream <= kIPCMaxId ? ipc->FindStream(newStream) : nullptr;
    if (!st || st->streamData->GetInt("videoMode", 255) == 0) {
      LOG_ERROR("src_type:%d, ipcSourceId:%d isn`t exist ", newType, newStream);
      return -1;
    }
  }
  if (newType == SOURCE_MOSAIC && !(ipc && ipc->TemplateInUseOnInput(newInput))) {
    LOG_ERROR("src_type:%d, inputId:%d isn`t exist", newType, newInput);
    return -1;
  }
  BUSL_SceneScreen* s = Screen();
  if (!s) {
    LOG_ERROR("Layer func_set Error:pScenePlay->pFatherScreen is NULL");
    return -1;
  }
  BUSL_LayerChassis& c = s->Chassis();
  // An input without a signal has no picture to hold, and SetLayerStaticFrame turns its request
  // into "not frozen". The layer is covered with a pure colour instead.
  if (LayerAttr.src_type == SOURCE_INPUT && c.InputSignalState(LayerAttr.src_id) != 1) {
    Func_SetLayerImgCtrl(1);
    Func_SetLayerPureColor(kLayerChangeColor);
  }
  // Stays set until the change is complete. No return lies between here and the matching
  // SetScreenWorkModeMask(0), and a new early exit would have to clear it too.
  s->SetScreenWorkModeMask(1);
  SetLayerStaticFrame(true);
  // The freeze is latched and given 80 ms before the scalers are taken from under the picture.
  GlobalUpdate(c);
  c.Sleep(kSourceChangeUs);

  // The snapshot must come before the release, which empties the list. The release only informs
  // the pool and writes no block, so the old picture stays on the output until the new blocks
  // arrive.
  GetLayerUsedScalers();
  ReleaseLayerUsedScaler2();
  // Before SyncLayerData, because the release finds the old stream through LayerAttr.stream_id.
  ReleaseIPCSource();

  LayerData->JsonToData(pJson);
  LayerID = id;
  const int inputId = LayerData->GetObjectInt("source", "inputId", 0);
  const int type = LayerData->GetObjectInt("source", "sourceType", 0);
  LayerData->SetObjectInt("source", "modelId", SlotModelOf(c, inputId, type));
  LayerData->SetObjectInt("source", "interfaceType", InterfaceTypeOf(c, inputId, type));
  LayerData->SetObjectInt("source", "streamId", type == SOURCE_IPC ? newStream : 0xFFFF);
  LayerData->SetObjectInt("source", "inputId", inputId);
  // Needed before LayerTemplate, which looks up by LayerAttr.src_id. The second call below then
  // brings the templateId into LayerAttr.
  SyncLayerData();
  IPCTemplateSource_t* tmpl = type == SOURCE_MOSAIC ? LayerTemplate() : nullptr;
  LayerData->SetObjectInt("source", "templateId", tmpl ? tmpl->templateId : 0xFFFF);
  SyncLayerData();

  int ret = 0;
  if (_ApplyLayerDecoder() == 0) {
    // process_flag 1 leaves the computed blocks unsent. SetLayerScaler sends them, adding the
    // freeze bit when the input has a signal.
    ret = func_SetLayerParam(1, 1, LAYER_IN_PGM);
    if (ret == kCalcNoScaler) {
      LOG_NOTICE("scaler is not enough");
      ReleaseIPCSource();
    }
    SetLayerScaler();
    GlobalUpdate(c);
  }

  // Gives the new source time to arrive behind the freeze before the pure colour and the freeze
  // are taken away.
  c.Sleep(kSourceChangeUs);
  Func_SetLayerImgCtrl(0);
  SetLayerStaticFrame(false);
  // Runs last because it compares the snapshot with the new list. A scaler used by both placements
  // must not be blanked.
  RstLayerNotUsedScaler();
  GlobalUpdate(c);
  s->SetScreenWorkModeMask(0);
  Save();
  return ret;
}

// Only the record is built and saved: no scaler or decoder is taken, and the stream's layerCount
// is not raised.
void BUSL_LayerManage::setNonTimeLayer(const MIO_JSON* pJson, int id) {
  if (!pJson || !LayerData) return;
  UpdateLayerData(pJson);
  LayerID = id;
  SyncLayerData();
  // A decoder id sent by the client is not kept. The layer takes over the one its stream already
  // has, or stays at 255.
  LayerAttr.src_decode_id = 255;
  codeStream_t* st = nullptr;
  IPCTemplateSource_t* tmpl = nullptr;
  if (LayerAttr.src_type == SOURCE_IPC) {
    st = LayerStream();
    if (!st) return;  // no such stream: nothing saved
    LayerAttr.slot_id = 255;
    if (st->decodeDisplay) {
      LayerAttr.src_decode_id = st->decodeDisplay->index;
      LayerAttr.src_id = st->decodeDisplay->input_id;
      LayerAttr.slot_id = static_cast<uint8_t>(st->streamData->GetInt("slotId", 255));
    }
    LayerData->SetObjectInt("source", "slotId", LayerAttr.slot_id);
  }
  if (LayerAttr.src_type == SOURCE_MOSAIC) {
    tmpl = LayerTemplate();
    if (!tmpl) {
      LOG_INFO("src_type:%d, inputId:%d isn`t exist", LayerAttr.src_type, LayerAttr.src_id);
      return;
    }
  }
  int mode = 255;
  // A slot of 255, meaning no decoder, fails this test and leaves the mode at 255, as does a plain
  // input source. A card record without a videoMode counts as mode 2.
  if ((st || tmpl) && LayerAttr.slot_id < kIPCSlotCount) {
    BUSL_IPCManage_t* cards = Chassis().IPCCards();
    BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(LayerAttr.slot_id) : nullptr;
    mode = card && card->cardData ? card->cardData->GetInt("videoMode", 2) : 255;
  }
  // The values set directly in LayerAttr are written to the record before SyncLayerData, which
  // would otherwise replace them with the old ones.
  LayerData->SetObjectInt("source", "videoMode", mode);
  LayerData->SetObjectInt("source", "streamId", st ? st->streamId : 0xFFFF);
  LayerData->SetObjectInt("source", "templateId", tmpl ? tmpl->templateId : 0xFFFF);
  LayerData->SetObjectInt("source", "decodeId", LayerAttr.src_decode_id);
  LayerData->SetObjectInt("source", "inputId", LayerAttr.src_id);
  SyncLayerData();
  Save();
}

void BUSL_LayerManage::SetNonTImeLayerZorder(uint8_t zorder) {
  LayerData->SetObjectInt("general", "zorder", zorder);
  LayerAttr.zorder = zorder;
  Save();
}

void BUSL_LayerManage::SetNonTimeLayerFreeze(bool enable) {
  LayerData->SetObjectInt("general", "isFreeze", enable ? 1 : 0);
  LayerAttr.is_freeze = enable;
}

void BUSL_LayerManage::SetLayerZorder(uint8_t zorder) {
  LayerData->SetObjectInt("general", "zorder", zorder);
  LayerAttr.zorder = zorder;
  BUSL_SceneScreen* s = Screen();
  // The new value is already in the record and in LayerAttr. On a non-time screen this method goes
  // on to neither card nor file.
  if (s && s->NonTime()) return;
  Func_SetLayerZorder(zorder);
  GlobalUpdate(Chassis());
  Save();
}

void BUSL_LayerManage::SetLayerFreeze(bool enable) {
  LayerData->SetObjectInt("general", "isFreeze", enable ? 1 : 0);
  LayerAttr.is_freeze = enable;
  BUSL_SceneScreen* s = Screen();
  if (s && s->NonTime()) return;
  Func_LayerFreeze(enable ? 1 : 0);
  Save();
}

// Temporary freeze used around a source change. It sets LayerAttr and the cards but not the
// record, so it is not saved, and the next SyncLayerData brings back the stored isFreeze.
void BUSL_LayerManage::SetLayerStaticFrame(bool enable) {
  if (LayerAttr.src_type == SOURCE_INPUT && Chassis().InputSignalState(LayerAttr.src_id) != 1)
    enable = false;
  LayerAttr.is_freeze = enable;
  BUSL_SceneScreen* s = Screen();
  if (s && s->NonTime()) return;
  Func_LayerFreeze(enable ? 1 : 0);
}

// ---- Per-scaler writes ---------------------------------------------------------------------

pro_subcard_t BUSL_LayerManage::ScalerRequest(BUSL_LayerChassis& chassis,
                                              const layer_interface_t& e, FuncModel_t func,
                                              uint8_t* data, uint32_t len) {
  // Starts zeroed, so fields not set below go out as 0. The request points at the caller's buffer
  // and does not copy it; that buffer must live until WriteOutputCard has returned.
  pro_subcard_t pro{};
  pro.func_code = func;
  pro.subcard_info.model_id = chassis.SlotModelId(e.out_slot_id);
  pro.subcard_info.group_id = 0;
  pro.subcard_info.slot_id = e.out_slot_id;
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.channel = e.out_channel;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  return pro;
}

// ---- Walks of the used-interface list: one card request per occupied scaler ---------------

namespace {

// One request for the entry of `node` on behalf of `owner` (the layer); 0 with `missing` logged
// for an empty node.
int SendEntry(void* owner, ZNodeClass* node, FuncModel_t func, const uint8_t* data, uint32_t len,
              const char* missing) {
  // The return value tells only whether there was an entry to write for. The card's answer is not
  // looked at, so 1 does not mean that the card accepted the block.
  auto* e = ZNodeContent<layer_interface_t>(node);
  auto* layer = static_cast<BUSL_LayerManage*>(owner);
  if (!e || !layer) {
    LOG_ERROR("%s", missing);
    return 0;
  }
  BUSL_LayerChassis& c = layer->Chassis();
  // Sized for the largest block sent through here, so len must not exceed sizeof(ScalerReg_t). The
  // copy is needed because the request takes a pointer to writable data while the source may be
  // constant.
  uint8_t buf[sizeof(ScalerReg_t)];
  memcpy(buf, data, len);
  pro_subcard_t pro = BUSL_LayerManage::ScalerRequest(c, *e, func, buf, len);
  c.WriteOutputCard(&pro);
  return 1;
}

constexpr const char* kNoScalerNode = "Error Not Find Layer Used Scaler Node!\n";
constexpr const char* kNoBlenderNode = "Error Not Find Layer Used Blender Node!\n";

}  // namespace

int ForeachLayerForZorder(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  return SendEntry(owner, node, OUTPUTCARD_ZORDERCFG, static_cast<uint8_t*>(parameter), 1, kNoScalerNode);
}

// The parameter must point at four bytes, lowest colour byte first, as Func_SetLayerPureColor lays
// them out.
int ForeachLayerForPureColor(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  return SendEntry(owner, node, OUTPUTCARD_PURECOLOR, static_cast<uint8_t*>(parameter), 4, kNoScalerNode);
}

int ForeachLayerForImgCtrl(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  return SendEntry(owner, node, OUTPUTCARD_IMGCTRL, static_cast<uint8_t*>(parameter), 1, kNoScalerNode);
}

int ForeachLayerFreeze(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  return SendEntry(owner, node, OUTPUTCARD_LAYERFREEZE, static_cast<uint8_t*>(parameter), 1, kNoScalerNode);
}

int ForeachLayerForSourceType(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  const auto* e = ZNodeContent<layer_interface_t>(node);
  const uint8_t v = *static_cast<uint8_t*>(parameter);
  if (e) LOG_DEBUG("-----> func_code:%d,channel:%d,pdata:%d", OUTPUTCARD_SRCTYPE, e->out_channel, v);
  return SendEntry(owner, node, OUTPUTCARD_SRCTYPE, &v, 1, kNoScalerNode);
}

int ForeachSetLayerUsedBlender(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  const auto* e = ZNodeContent<layer_interface_t>(node);
  if (!e) {
    LOG_ERROR("%s", kNoBlenderNode);
    return 0;
  }
  // The four bytes are the entry's flags for the four outputs of the card, 1 where the layer
  // touches that output. Sending them turns blending on exactly there.
  return SendEntry(owner, node, OUTPUTCARD_BLENDERCFG, e->out_intf_used, 4, kNoBlenderNode);
}

int ForeachSetLayerScaler(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  auto* e = ZNodeContent<layer_interface_t>(node);
  auto* layer = static_cast<BUSL_LayerManage*>(owner);
  if (!e || !layer) {
    LOG_ERROR("Not find layer scaler node.");
    return 0;
  }
  // The bit is set in the stored block too, not just in the copy sent. LayerSourceChg uses this to
  // bring the new source up frozen and lifts it later with SetLayerStaticFrame(false).
  if (layer->Chassis().InputSignalState(layer->LayerAttr.src_id) == 1) e->scaler_reg.ScalerFreeze = 1;
  return SendEntry(owner, node, OUTPUTCARD_SCALERCFG, reinterpret_cast<const uint8_t*>(&e->scaler_reg),
                   sizeof(ScalerReg_t), "Not find layer scaler node.");
}

// Blanks the scaler on the card before it goes back to the pool, so that it is not still showing
// this layer when another one takes it.
int ForeachReleaseLayerUsedScaler(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  static const uint8_t zero[sizeof(ScalerReg_t)] = {};
  if (!SendEntry(owner, node, OUTPUTCARD_SCALERCFG, zero, sizeof zero, kNoScalerNode)) return 0;
  const auto* e = ZNodeContent<layer_interface_t>(node);
  // Node and owner need no test here, because SendEntry returns 0 when either is null.
  if (BUSL_ScalerManage* pool = static_cast<BUSL_LayerManage*>(owner)->Chassis().ScalerPool(CardOfSlot(e->out_slot_id)))
    pool->ReleaseScaler(e->out_channel, 0);
  return 1;
}

int ForeachReleaseLayerUsedScaler2(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  const auto* e = ZNodeContent<layer_interface_t>(node);
  auto* layer = static_cast<BUSL_LayerManage*>(owner);
  if (!e || !layer) {
    LOG_ERROR("%s", kNoScalerNode);
    return 0;
  }
  // Informs the pool only and leaves the card alone, which keeps the last picture standing. The
  // second argument of 1 sets this release apart from the one after a zero block, which passes 0.
  if (BUSL_ScalerManage* pool = layer->Chassis().ScalerPool(CardOfSlot(e->out_slot_id)))
    pool->ReleaseScaler(e->out_channel, 1);
  return 1;
}

// Sends the kept block of an entry only where the scene's comparison matrix asks for it: value 4
// in the pass with flag 0, value 3 in the pass with any other flag. Slot 24, scaler 5 is looked up
// at matrix[2][5].
int ForeachSetLayerUsedScaler(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter) {
  auto* e = ZNodeContent<layer_interface_t>(node);
  auto* layer = static_cast<BUSL_LayerManage*>(owner);
  if (!e || !layer || !layer->pFatherScenePlay) {
    LOG_ERROR("%s", kNoScalerNode);
    return 0;
  }
  const uint8_t flag = *static_cast<uint8_t*>(parameter);
  const int card = CardOfSlot(e->out_slot_id);
  const int s = e->out_channel;
  // Guards the matrix lookup below: cards 0..19 and scalers 0..15. An entry outside is skipped
  // without ending in an error.
  if (card < 0 || card >= BUSL_OUTPUT_CARDS || s > 15) return 1;
  if (layer->Chassis().InputSignalState(layer->LayerAttr.src_id) == 1) e->scaler_reg.ScalerFreeze = 1;
  LOG_DEBUG("flag[%d], layerId[%d], layerFreeze[%d]", flag, layer->LayerID, e->scaler_reg.ScalerFreeze);
  uint8_t want = 4;
  if (flag != 0) {
    // Undoes the freeze set a few lines above, so in this pass the block always goes out running.
    e->scaler_reg.ScalerFreeze = 0;
    want = 3;
  } else {
    // The block carries its own blend enables in this pass, so the layer shows with this one write
    // and needs no separate blender request.
    memcpy(e->scaler_reg.OutLayerBlendEn, e->out_intf_used, 4);
  }
  if (layer->pFatherScenePlay->cmp_result.matrix[card][s] != want) return 1;
  return SendEntry(owner, node, OUTPUTCARD_SCALERCFG, reinterpret_cast<const uint8_t*>(&e->scaler_reg),
                   sizeof(ScalerReg_t), kNoScalerNode);
}

void BUSL_LayerManage::WriteEveryEntry(FuncModel_t func, const uint8_t* data, uint32_t len) {
  if (!pintf_head) {
    LOG_ERROR("Layer Point is NULL!\n");
    return;
  }
  uint8_t buf[4] = {};
  // At most four bytes are taken; shorter data is padded with zeros. The local copy also gives the
  // walk functions the writable pointer they expect.
  memcpy(buf, data, std::min<uint32_t>(len, sizeof buf));
  switch (func) {
    case OUTPUTCARD_ZORDERCFG: pintf_head->Foreach(this, buf, ForeachLayerForZorder); break;
    case OUTPUTCARD_PURECOLOR: pintf_head->Foreach(this, buf, ForeachLayerForPureColor); break;
    case OUTPUTCARD_IMGCTRL: pintf_head->Foreach(this, buf, ForeachLayerForImgCtrl); break;
    case OUTPUTCARD_LAYERFREEZE: pintf_head->Foreach(this, buf, ForeachLayerFreeze); break;
    case OUTPUTCARD_SRCTYPE: pintf_head->Foreach(this, buf, ForeachLayerForSourceType); break;
    default: break;
  }
}

void BUSL_LayerManage::Func_SetLayerZorder(uint8_t z) { WriteEveryEntry(OUTPUTCARD_ZORDERCFG, &z, 1); }

void BUSL_LayerManage::Func_LayerFreeze(uint8_t enable) {
  WriteEveryEntry(OUTPUTCARD_LAYERFREEZE, &enable, 1);
}

void BUSL_LayerManage::Func_SetLayerPureColor(int color) {
  uint8_t b[4];
  const auto u = static_cast<uint32_t>(color);
  // Lowest byte first: 0x00112233 becomes 33 22 11 00. The shift is done on the unsigned value so
  // that a negative colour does not drag its sign along.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  WriteEveryEntry(OUTPUTCARD_PURECOLOR, b, 4);
}

void BUSL_LayerManage::Func_SetLayerImgCtrl(uint8_t v) {
  // The flip shares the byte with the control value: fliptype 2 with v 1 gives 2 x 4 | 1 = 9.
  // Sending v alone would clear the flip on the card.
  const auto data = static_cast<uint8_t>(LayerAttr.fliptype * 4 | v);
  LayerAttr.img_ctrl = v;
  WriteEveryEntry(OUTPUTCARD_IMGCTRL, &data, 1);
}

// Sends the same byte as Func_SetLayerImgCtrl but leaves LayerAttr.img_ctrl alone, so a state
// shown for the moment does not replace the remembered one.
void BUSL_LayerManage::SetFPGAImgCtrl(uint8_t v) {
  const auto data = static_cast<uint8_t>(LayerAttr.fliptype * 4 | v);
  WriteEveryEntry(OUTPUTCARD_IMGCTRL, &data, 1);
}

void BUSL_LayerManage::SetLayerSrcType(uint8_t enable) {
  WriteEveryEntry(OUTPUTCARD_SRCTYPE, &enable, 1);
}

int BUSL_LayerManage::FuncSetLayerUsedBlender() {
  if (!pintf_head) {
    LOG_ERROR("pLayer == NULL!\n");
    return -1;
  }
  pintf_head->Foreach(this, nullptr, ForeachSetLayerUsedBlender);
  return 0;
}

int BUSL_LayerManage::SetLayerScaler() {
  if (!pintf_head) {
    LOG_ERROR("stu is null");
    return -1;
  }
  // Sends every entry's block without asking the comparison matrix, unlike FuncSetLayerUsedScaler.
  pintf_head->Foreach(this, nullptr, ForeachSetLayerScaler);
  return 0;
}

int BUSL_LayerManage::FuncSetLayerUsedScaler(uint8_t flag) {
  if (!pintf_head || !pFatherScenePlay) {
    LOG_ERROR("stu is null");
    return -1;
  }
  pintf_head->Foreach(this, &flag, ForeachSetLayerUsedScaler);
  return 0;
}

// ---- Scalers -------------------------------------------------------------------------------

ZNodeClass* BUSL_LayerManage::AddLayerUsedIntf(std::unique_ptr<layer_interface_t> used) {
  // Logged before the move below, after which `used` is null. The list owns the entry from then
  // on.
  LOG_DEBUG("layer %d uses slot %d scaler %d", LayerID, used->out_slot_id, used->out_channel);
  return pintf_head->AppendNode(ZNodeClassCreateOwned(std::move(used)));
}

void BUSL_LayerManage::ReleaseLayerUsedScaler() {
  if (!pintf_head) return;
  pintf_head->Foreach(this, nullptr, ForeachReleaseLayerUsedScaler);
  // Cleared only after the walk, which needs slot and channel of every entry to blank and release
  // it.
  pintf_head->Clear();
}

void BUSL_LayerManage::ReleaseLayerUsedScaler2() {
  if (!pintf_head) return;
  // No block is written, so whoever calls this on a living layer has to replace or blank the old
  // scalers later. LayerSourceChg does that with SetLayerScaler and RstLayerNotUsedScaler.
  pintf_head->Foreach(this, nullptr, ForeachReleaseLayerUsedScaler2);
  pintf_head->Clear();
}

int BUSL_LayerManage::GetLayerUsedScalers() {
  if (!pintf_head) {
    LOG_ERROR("stu is null.");
    return -1;
  }
  memset(usedIntf, 0, sizeof usedIntf);
  usedIntfNum = 0;
  pintf_head->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* node, int, void*, void*) {
    const auto* e = ZNodeContent<layer_interface_t>(node);
    // Entries are copied by value because the release that follows destroys the nodes. Entries
    // beyond kLayerMaxUsedIntf are not recorded.
    if (e && usedIntfNum < kLayerMaxUsedIntf) usedIntf[usedIntfNum++] = *e;
    return 1;
  });
  return 0;
}

// Second half of GetLayerUsedScalers: blanks and releases each remembered scaler that the layer's
// present list no longer contains.
int BUSL_LayerManage::RstLayerNotUsedScaler() {
  if (!pintf_head) {
    LOG_ERROR("stu is null");
    return -1;
  }
  BUSL_LayerChassis& c = Chassis();
  for (int k = 0; k < usedIntfNum; ++k) {
    const layer_interface_t& old = usedIntf[k];
    // The new placement took this scaler again, so it now carries the new picture and belongs to
    // the layer.
    if (pintf_head->ForeachSearchXY(
            [](ZNodeClass* n, int x, int y) { return LayerNotUsedScalerAssertXY(n, x, y) ? 1 : 0; },
            old.out_slot_id, old.out_channel))
      continue;
    uint8_t zero[sizeof(ScalerReg_t)] = {};
    pro_subcard_t pro = ScalerRequest(c, old, OUTPUTCARD_SCALERCFG, zero, sizeof zero);
    c.WriteOutputCard(&pro);
    if (BUSL_ScalerManage* pool = c.ScalerPool(CardOfSlot(old.out_slot_id)))
      pool->ReleaseScaler(old.out_channel, 0);
  }
  memset(usedIntf, 0, sizeof usedIntf);
  return 0;
}

// ---- Source, size and crop for the split ---------------------------------------------------

int GetLayerSrcCapacity(BUSL_LayerManage* pLayer) {
  switch (pLayer->LayerAttr.src_type) {
    case SOURCE_IDLE:
      LOG_ERROR("GetLayerSrcCapacity:ERROR(SOURCE_IDLE)");
      return SINGLE_LINK;
    case SOURCE_INPUT: {
      const int cap = ValidInput(pLayer->LayerAttr.src_id)
                          ? pLayer->Chassis().InputCapacity(pLayer->LayerAttr.src_id)
                          : SINGLE_LINK;
      // A value outside SINGLE_LINK..LINK_4K counts as a single link, so the split always gets a
      // capacity it knows.
      return cap >= SINGLE_LINK && cap <= LINK_4K ? cap : SINGLE_LINK;
    }
    case SOURCE_OSD:
      LOG_ERROR("GetLayerSrcCapacity:ERROR(SOURCE_OSD)");
      return SINGLE_LINK;
    case SOURCE_MOSAIC:
      // A montage is handled as a dual link whatever its input reports, although GetLayerSrc gives
      // it 3840 x 2160.
      return DUAL_LINK;
    default:
      return SINGLE_LINK;
  }
}

namespace {

bool IsVgaInput(BUSL_LayerChassis& c, int inputId) {
  return c.SlotInterfaceType(static_cast<uint8_t>(BUSL_InputSlot(inputId)),
                             static_cast<uint8_t>(inputId % 4)) == INTF_VGA;
}

// Rounds half up: 2.5 becomes 3. The cast cuts towards zero, so this holds for the non-negative
// sizes and positions it is used with.
int Round(float v) { return static_cast<int>(v + 0.5f); }

}  // namespace

int GetLayerSrc(BUSL_LayerManage* pLayer, _size_pos_t* sizepos) {
  *sizepos = {1920, 1080, 0, 0};
  // The 1920 x 1080 set above stands whenever nothing better is known, so the split never starts
  // from an empty source. Every path returns 0.
  const layer_attribute_t& a = pLayer->LayerAttr;
  switch (a.src_type) {
    case SOURCE_IDLE:
      LOG_ERROR("GetLayerSrc:ERROR(SOURCE_IDLE)");
      return 0;
    case SOURCE_OSD:
      LOG_ERROR("GetLayerSrc:ERROR(SOURCE_OSD)");
      return 0;
    case SOURCE_INPUT: {
      BUSL_LayerChassis& c = pLayer->Chassis();
      int w = 0, h = 0;
      if (!ValidInput(a.src_id) || !c.InputActiveSize(a.src_id, &w, &h) || w == 0 || h == 0) {
        LOG_INFO("Source invalid,HActive:%d,VActive:%d,use default:HActive:%d,VActive:%d", w, h,
                 1920, 1080);
        return 0;
      }
      // A larger VGA picture is fitted into 1920 x 1080 with its proportions kept. 2048 x 1536
      // first becomes 1920 x 1440, which is still too high, and then 1440 x 1080. W and H hold the
      // measured size, so the second step is not affected by the rounding of the first.
      if (IsVgaInput(c, a.src_id) && (w > 1920 || h > 1080)) {
        const float W = static_cast<float>(w), H = static_cast<float>(h);
        if (w > 1920 && h > 1080) {
          h = Round(H / W * 1920);
          w = 1920;
          if (h > 1080) {
            h = 1080;
            w = Round(W / H * 1080);
          }
        } else if (h > 1080) {
          h = 1080;
          w = Round(W / H * 1080);
        } else {
          w = 1920;
          h = Round(H / W * 1920);
        }
        LOG_INFO("VGA source scaler");
      }
      sizepos->h_width = w;
      sizepos->v_width = h;
      LOG_INFO("Source valid:HActive:%d,VActive:%d", w, h);
      return 0;
    }
    case SOURCE_IPC:
      // Only the height changes here, giving 1920 x 2160 for this hardware type.
      if (pLayer->LayerData && pLayer->LayerData->GetObjectInt("source", "hardwareType", 0) == 1)
        sizepos->v_width = 2160;
      LOG_INFO("IPC Source valid:HActive:%d,VActive:%d", sizepos->h_width, sizepos->v_width);
      return 0;
    case SOURCE_MOSAIC:
      *sizepos = {3840, 2160, 0, 0};
      LOG_INFO("IPC Source valid:HActive:%d,VActive:%d", sizepos->h_width, sizepos->v_width);
      return 0;
    default:
      return 0;
  }
}

// More than a query: when the input does not know the layer's crop, the layer is turned into an
// idle source and saved. Code that reads src_type or crop_id must expect them to differ after this
// call.
_size_pos_t GetLayerCrop(BUSL_LayerManage* pLayer) {
  _size_pos_t crop{1920, 1080, 0, 0};
  layer_attribute_t& a = pLayer->LayerAttr;
  if (a.src_type > SOURCE_OSD) return crop;  // IP and montage crops: no catalogue, default
  BUSL_LayerChassis& c = pLayer->Chassis();
  if (!ValidInput(a.src_id)) return crop;
  int w = 0, h = 0;
  // The whole active size is the fallback when the crop is missing or comes back empty. Without a
  // known size 1920 x 1080 remains.
  if (c.InputActiveSize(a.src_id, &w, &h) && w != 0 && h != 0) crop = {w, h, 0, 0};
  _size_pos_t found{};
  if (c.CropSearch(a.src_id, a.crop_id, &found) != 0) {
    LOG_ERROR("Input Crop Is Not Found!\n");
    if (pLayer->LayerData) {
      // Both the record and LayerAttr are set to idle, so the saved file and the running layer
      // agree. The rectangle returned in this case is still the whole picture.
      pLayer->LayerData->SetObjectInt("source", "cropId", 255);
      pLayer->LayerData->SetObjectInt("source", "sourceType", 0);
    }
    a.crop_id = 255;
    a.src_type = SOURCE_IDLE;
    if (pLayer->LayerData) {
      pLayer->Save();
      pLayer->LayerData->dataFileName =
          pLayer->path + "layer" + std::to_string(pLayer->LayerID) + ".json";
    }
  } else if (found.h_width != 0 || found.v_width != 0) {
    // A crop with both sizes 0 means that the size is unknown and is not taken over.
    crop = found;
  }
  // The test uses the source size, not the crop size, so that the crop shrinks by the same factor
  // as the picture in GetLayerSrc. For 2048 x 1536 the width gives 0.9375, which leaves 1440
  // lines, so the height decides with 1080 / 1536 = 0.703125. A crop 1024 wide at 512 becomes 720
  // wide at 360.
  if (IsVgaInput(c, a.src_id) && (w > 1920 || h > 1080)) {
    float f;
    if (w > 1920 && h > 1080) {
      f = 1920.0f / static_cast<float>(w);
      if (static_cast<float>(h) * f + 0.5f > 1080.0f) f = 1080.0f / static_cast<float>(h);
    } else if (w > 1920) {
      f = 1920.0f / static_cast<float>(w);
    } else {
      f = 1080.0f / static_cast<float>(h);
    }
    crop.h_width = Round(static_cast<float>(crop.h_width) * f);
    crop.v_width = Round(static_cast<float>(crop.v_width) * f);
    crop.h_start = Round(static_cast<float>(crop.h_start) * f);
    crop.v_start = Round(static_cast<float>(crop.v_start) * f);
    LOG_INFO("VGA source crop scaler");
  }
  LOG_INFO("Input Crop Size:hstart:%x, vstart:%x, hwidth:%x, vwidth:%x", crop.h_start,
           crop.v_start, crop.h_width, crop.v_width);
  return crop;
}

// ---- Walks of a layer set ------------------------------------------------------------------

namespace {

BUSL_LayerManage* WalkLayer(ZNodeClass* node) {
  BUSL_LayerManage* l = ZNodeContent<BUSL_LayerManage>(node);
  if (!l) LOG_ERROR("Error Not Scene LayerNode!");
  return l;
}

// Byte and Int read through an untyped pointer, so the walk's caller must pass the address of
// exactly that type. A null pointer reads as 0.
uint8_t Byte(void* p) { return p ? *static_cast<uint8_t*>(p) : 0; }
int Int(void* p) { return p ? *static_cast<int*>(p) : 0; }

// 255 asks for the input as a whole and so matches layers showing any of its crops.
bool CropMatches(const layer_attribute_t& a, uint8_t crop) { return crop == 255 || a.crop_id == crop; }

}  // namespace

// Places the layers of one input again while it has a valid signal. It makes no global update of
// its own, unlike ForeachLayerForAdationParam.
int ForeachLayerForInputParam(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  const uint8_t input = Byte(param);
  const layer_attribute_t& a = l->LayerAttr;
  if (a.src_type != SOURCE_INPUT || a.src_id != input) return 1;
  BUSL_LayerChassis& c = l->Chassis();
  if (c.InputSignalState(input) != 1) return 1;
  const uint16_t model = c.SlotModelId(static_cast<uint8_t>(BUSL_InputSlot(input)));
  // A layer stored for another interface type is left alone, since its source no longer fits the
  // card. The two models named here are exempt from that comparison.
  if (model != kModelInput7B03 && model != kModelInput7B09 &&
      a.src_interface_type != InterfaceTypeOf(c, input, SOURCE_INPUT))
    return 1;
  l->func_SetLayerParam(1, 0, LAYER_IN_PGM);
  // The new placement's scalers carry the backup source type again.
  hot_backup_t hb;
  if (c.HotBackup(input, a.crop_id, &hb) == 0 && hb.en) l->SetLayerSrcType(1);
  return 1;
}

int ForeachLayerForAdationParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                void* param1) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // `owner` carries the address of an int source id here, not a layer; `param` points at a crop
  // byte and `param1` at an int source type.
  const int sourceId = Int(owner);
  const uint8_t crop = Byte(param);
  const int type = Int(param1);
  const layer_attribute_t& a = l->LayerAttr;
  if (a.src_type != type) return 1;
  // IP layers follow their stream, whose decoders the IP source catalogue holds.
  if (type == SOURCE_IPC) return 1;
  if (a.src_id != sourceId || !CropMatches(a, crop)) return 1;
  l->func_SetLayerParam(1, 0, LAYER_IN_PGM);
  l->Chassis().FpgaGlobalUpdate();
  return 1;
}

int ForeachLayerForSrcMissingParam(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // Uses the form that does not remember the value, so LayerAttr.img_ctrl still holds what was set
  // deliberately.
  if (l->LayerAttr.src_id == Byte(param)) l->SetFPGAImgCtrl(1);
  return 1;
}

int ForeachLayerSourceTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                 void* param1) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  const int sourceId = Int(owner);
  const uint8_t crop = Byte(param);
  const int type = Int(param1);
  const layer_attribute_t& a = l->LayerAttr;
  LOG_INFO("set layerId:%d src_type:%d, stream_id:%d, src_id:%d,sourceType:%d, sourceId:%d",
           l->LayerID, a.src_type, a.stream_id, a.src_id, type, sourceId);
  if (a.src_type != type) return 1;
  // Streams are recognised by stream id, other sources by input id and crop. The type was compared
  // above, so an equal number of another kind does not match.
  const bool marked = type == SOURCE_IPC ? a.stream_id == sourceId
                                         : a.src_id == sourceId && CropMatches(a, crop);
  if (!marked) return 1;
  // The stream is released first, because SetLayerDataToSourceIdle overwrites the stream id. The
  // placement comes after both and so works with the idle source.
  if (type == SOURCE_IPC) l->ReleaseIPCSource();
  LOG_DEBUG(" set layerId:%d is SOURCE_IDLE", l->LayerID);
  l->SetLayerDataToSourceIdle();
  l->Save();
  l->func_SetLayerParam(1, 0, LAYER_IN_PGM);
  l->Chassis().FpgaGlobalUpdate();
  return 1;
}

int ForeachNonTimeLayerSrcTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                     void* param1) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  const int sourceId = Int(owner);
  const int type = Int(param1);
  const layer_attribute_t& a = l->LayerAttr;
  if (a.src_type != type) return 1;
  const bool marked = type == SOURCE_IPC ? a.stream_id == sourceId
                                         : a.src_id == sourceId && CropMatches(a, Byte(param));
  if (!marked) return 1;
  LOG_DEBUG(" set nontime layerId:%d is SOURCE_IDLE", l->LayerID);
  // Record and file only: nothing is placed and no stream is released, since setNonTimeLayer does
  // not count the layer in one.
  l->SetLayerDataToSourceIdle();
  l->Save();
  return 1;
}

int ForeachLayerForSetTemplateId(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // `owner` points at the old template id and `param` at the new one. LayerAttr and the record are
  // both changed, so no SyncLayerData is needed.
  if (l->LayerAttr.src_type != SOURCE_MOSAIC || l->LayerAttr.templateId != Int(owner)) return 1;
  l->LayerAttr.templateId = Int(param);
  if (l->LayerData) l->LayerData->SetObjectInt("source", "templateId", Int(param));
  l->Save();
  return 1;
}

int ForeachLayerSrcToBackup(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                            void* param1) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // Here `owner` points at the crop byte and `param` at the input byte. The crop is compared
  // exactly: 255 matches only layers showing the whole input, not every crop as in CropMatches.
  if (l->LayerAttr.src_id == Byte(param) && l->LayerAttr.crop_id == Byte(owner))
    l->SetLayerSrcType(Byte(param1));
  return 1;
}

int ForeachLayerForSlotId(ZListClass*, ZNodeClass* node, int, void*, void*) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // Passed over because placing a stream layer without renewing its decoder would show nothing
  // new.
  if (l->LayerAttr.src_type == SOURCE_IPC) return 1;  // no stream or decoder bound
  l->func_SetLayerParam(1, 0, LAYER_IN_PGM);
  return 1;
}

int foreach_layer_for_inputbackup_release(ZListClass*, ZNodeClass* node, int, void*, void*) {
  BUSL_LayerManage* l = WalkLayer(node);
  if (!l) return 0;
  // Only layers marked with 90 are unfrozen. The mark is cleared along with the freeze, so a
  // second walk leaves them alone.
  if (l->LayerAttr.src_type != SOURCE_INPUT || l->inputbackup_static_frame_flag != 90) return 1;
  l->inputbackup_static_frame_flag = 0;
  l->SetLayerStaticFrame(false);
  l->Chassis().FpgaGlobalUpdate();
  return 1;
}
