// Layer record: one window of a screen, its JSON record layer<id>.json, the decoded attributes
// the split needs and the list of output-card scalers it occupies, with the operations that
// change a layer and bring the change to the cards.
//
// Ownership: the layer set (BUSL_ScenePlayManage) owns its layers; a layer owns LayerData and
// the used-interface list with its entries.
// Locks: none of its own. Every operation runs under the caller's screen write lock (and the
// screen list read lock); the used-interface list's mutex is held during each walk of it.
// Threads: protocol threads, the screen's take thread and the device manager's walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_ScalerReg.h"
#include "BUSL/layer/BUSL_SceneSet.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_ZList.h"

class BUSL_ScenePlayManage;
class BUSL_SceneScreen;

enum source_type_t {
  SOURCE_IDLE = 0,
  SOURCE_INPUT = 1,
  SOURCE_OSD = 2,
  SOURCE_IPC = 3,
  SOURCE_MOSAIC = 5,
};
constexpr uint16_t kModelInputDefault = 0x7601;  // "modelId" of a layer file without one
constexpr int kLayerMaxId = 254;       // layer ids travel in one byte, 255 marks a free entry
constexpr int kLayerMaxUsedIntf = 80;  // scalers one layer can occupy (20 cards x 4 strips)
// Colour a layer shows while its source is being replaced.
constexpr int kLayerChangeColor = 0x1E1E1E;

struct layer_attribute_t {
  uint8_t src_type = SOURCE_IDLE;
  uint8_t src_id = 0;
  uint8_t crop_id = 0;
  uint8_t src_decode_id = 255;
  uint8_t src_interface_type = 0;
  uint8_t src_functionType = 0;
  uint16_t src_modelid = 0;
  uint8_t slot_id = 0;
  uint8_t original_srcId = 0;
  uint8_t original_cropId = 0;
  uint8_t zorder = 0;
  uint8_t fliptype = 0;
  uint8_t transparency = 0;
  uint8_t img_ctrl = 0;
  int templateId = 0;
  int stream_id = 0;
  bool is_bkg = false;
  bool is_freeze = false;
  _size_pos_t window{};
};
using LayerAttr = layer_attribute_t;

#pragma pack(push, 1)
// One occupied scaler of a layer, with the block last computed for it.
struct layer_interface_t {
  uint8_t on_used;
  uint8_t in_part;        // strip index
  uint8_t in_channel;
  uint8_t in_slot_id;     // input card slot feeding the scaler
  uint8_t out_channel;    // scaler 0..15 on the output card; the channel of its requests
  uint8_t out_slot_id;    // output card slot 20..58
  uint8_t out_intf_used[4];  // blend enable of the layer on each of the card's outputs
  ScalerReg_t scaler_reg;
};
#pragma pack(pop)
static_assert(sizeof(layer_interface_t) == 335);
using LayerUsedIntf_t = layer_interface_t;

struct codeStream_t;
struct IPCTemplateSource_t;

class BUSL_LayerManage {
 public:
  BUSL_LayerManage() = default;
  ~BUSL_LayerManage();
  BUSL_LayerManage(const BUSL_LayerManage&) = delete;
  BUSL_LayerManage& operator=(const BUSL_LayerManage&) = delete;

  std::string path;  // folder of the owning set, ending in "/"
  int LayerID = 0;   // 0..254
  int8_t ScalerID = 0;
  std::unique_ptr<DAT_DataClass> LayerData;
  layer_attribute_t LayerAttr{};
  ZListPtr pintf_head;  // entries: heap layer_interface_t, freed with the node
  uint8_t usedIntfNum = 0;
  uint8_t inputbackup_en = 0;
  uint8_t inputbackup_static_frame_flag = 0;
  // 1 while the hot backup shows the backup of the layer's chosen source (originalInputId).
  uint8_t hotbackup_switched = 0;
  // 1 while the hot backup holds the layer frozen around a switch.
  uint8_t hotbackup_frozen = 0;
  layer_interface_t usedIntf[kLayerMaxUsedIntf]{};
  BUSL_ScenePlayManage* pFatherScenePlay = nullptr;

  // Record (template ./node/layer.json), father set and an empty used-interface list.
  void Init(const std::string& folder, BUSL_ScenePlayManage* scene);
  // Reads layer<id>.json and places the layer (process flag 0 / 1). Results: -5 interface
  // without function, -2 changed interface (retry after the others), -1 unreadable file,
  // otherwise the split's result.
  int Load(int id, int layer_status);
  int LoadScene(int id, int layer_status);
  // Reads the file only (non-time sets); nothing goes to the cards. 0, or -1 unreadable.
  int LoadNonTime(int id);
  // Scalers back to their pools as still configured (no card write), then the record goes.
  void Dispose();

  void SyncLayerData();
  void SaveLayerData();
  bool Save();

  // Client changes. UpdateLayer answers the split's result (-1 without JSON) so that a layer
  // left without scalers is reported; nothing is undone.
  int UpdateLayer(const MIO_JSON* pJson, int id);
  int CreateNewLayer(const MIO_JSON* pJson, int id);
  // -1: refused, nothing changed. Otherwise the new source is kept and saved and the result
  // is the split's, so that a layer left without scalers is reported.
  int LayerSourceChg(const MIO_JSON* pJson, int id);
  void setNonTimeLayer(const MIO_JSON* pJson, int id);
  void SetNonTImeLayerZorder(uint8_t zorder);
  void SetNonTimeLayerFreeze(bool enable);

  void SetLayerZorder(uint8_t zorder);  // slot SetZorder
  void SetLayerFreeze(bool enable);
  void SetLayerStaticFrame(bool enable);
  void Func_SetLayerZorder(uint8_t z);
  void Func_LayerFreeze(uint8_t enable);
  void Func_SetLayerPureColor(int color);
  void Func_SetLayerImgCtrl(uint8_t v);
  void SetFPGAImgCtrl(uint8_t v);
  void SetLayerSrcType(uint8_t enable);
  int FuncSetLayerUsedBlender();          // slot SetLayerUsedBlender
  int FuncSetLayerUsedScaler(uint8_t flag);  // slot SetLayerUsedScaler
  int SetLayerScaler();

  // Scalers.
  ZNodeClass* AddLayerUsedIntf(std::unique_ptr<layer_interface_t> used);
  void ReleaseLayerUsedScaler();   // zero block, then free
  void ReleaseLayerUsedScaler2();  // back as still configured, nothing written
  int RstLayerNotUsedScaler();
  int GetLayerUsedScalers();

  int func_SetLayerParam(uint8_t flag, uint8_t process_flag, int layer_status);
  int func_layer_inputbackup_check();
  bool layer_is_none_time_check();
  // At load: a layer the hot backup had moved to the backup of its chosen source
  // (originalInputId) goes back to it when that input has its signal.
  void RestoreChosenSource();

  // The screen above the layer's set, or null.
  BUSL_SceneScreen* Screen() const;
  BUSL_LayerChassis& Chassis() const;

  // The source goes idle in the record (not saved).
  void SetLayerDataToSourceIdle();

  // IP-stream and montage sources (ids only are kept; the records are looked up each time).
  // The stream of an IP layer, the template in use on a montage layer's input, or null.
  codeStream_t* LayerStream() const;
  IPCTemplateSource_t* LayerTemplate() const;
  // Counts the layer on its stream and binds a decoder; writes the decoder into the record.
  // 0 (also for every non-IP layer), -1 when no decoder could be bound.
  int _ApplyLayerDecoder();
  // Drops the layer's use of its stream (the last use releases the decoder).
  void ReleaseIPCSource();
  bool ipcUse = false;  // the layer counts in its stream's layerCount

  // The request every per-scaler write of this layer uses.
  static pro_subcard_t ScalerRequest(BUSL_LayerChassis& chassis, const layer_interface_t& e,
                                     FuncModel_t func, uint8_t* data, uint32_t len);

 private:
  int LoadFile(int id, int layer_status, uint8_t process_flag, bool scene);
  void UpdateLayerData(const MIO_JSON* pJson);
  void WriteEveryEntry(FuncModel_t func, const uint8_t* data, uint32_t len);
  std::string FileName(int id) const;
};

std::unique_ptr<BUSL_LayerManage> BUSL_CreateLayerManageStruct();

// IP layers of stream *param refresh their decoder parameters (owner: the screen).
int foreach_ipclayer_update_decodeparam(ZListClass*, ZNodeClass* node, int, void* owner, void* param);

// Interface type a source interface really has: func 255 -> 0; the IP card -> RJ45;
// HDMI 2.0 used as DP 1.2 -> DP 1.2; USB -> RJ45; otherwise the stored type.
En_IntfType_t GetInputIntfTypeByFuncType(uint16_t modelID, uint8_t intf_type, uint8_t func_type);
// True when the entry sits on card slot X, scaler Y.
bool LayerNotUsedScalerAssertXY(ZNodeClass* znode, int X, int Y);
// Source capacity, source size and crop of a layer as the split takes them.
int GetLayerSrcCapacity(BUSL_LayerManage* pLayer);
int GetLayerSrc(BUSL_LayerManage* pLayer, _size_pos_t* sizepos);
_size_pos_t GetLayerCrop(BUSL_LayerManage* pLayer);

// Walks of a layer set's list (content: the layer) reacting to an event of a source. Each
// returns 1 to go on (0 and a log for an empty node) and runs under the screen's write lock.
// param: the input id (uint8_t).
int ForeachLayerForInputParam(ZListClass*, ZNodeClass* node, int, void*, void* param);
// owner: the source id (int; stream ids exceed a byte), param: the crop id (uint8_t, 255 any),
// param1: the source type (int).
int ForeachLayerForAdationParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                void* param1);
// param: the input id (uint8_t).
int ForeachLayerForSrcMissingParam(ZListClass*, ZNodeClass* node, int, void*, void* param);
// owner: the source id (int), param: the crop id (uint8_t, 255 any), param1: the source type.
int ForeachLayerSourceTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                 void* param1);
// As ForeachLayerSourceTypeToIDLE for the non-time set: the marked layers go idle in their
// files only, nothing is placed.
int ForeachNonTimeLayerSrcTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                     void* param1);
// owner: the montage template id to release (int), param: the one to apply (int).
int ForeachLayerForSetTemplateId(ZListClass*, ZNodeClass* node, int, void* owner, void* param);
// owner: the crop id (uint8_t), param: the input id (uint8_t), param1: the enable (uint8_t).
int ForeachLayerSrcToBackup(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                            void* param1);
// Every layer but an IP layer without stream is placed again (a card came online).
int ForeachLayerForSlotId(ZListClass*, ZNodeClass* node, int, void*, void* param);
// Layers the input-backup walk held on a static frame let go of it.
int foreach_layer_for_inputbackup_release(ZListClass*, ZNodeClass* node, int, void*, void*);

// Walks of a layer's used-interface list (content: layer_interface_t; owner: the layer): one
// card request per occupied scaler on the entry's card slot and scaler. parameter: the byte
// (z-order, image control, freeze, source type), the 4 colour bytes, or the flag byte of
// ForeachSetLayerUsedScaler (1: blocks only where the scene comparison says 3, freeze cleared;
// 0: where it says 4, blend enables copied in). 1 to go on; 0 and a log for an empty node.
int ForeachLayerForZorder(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
int ForeachLayerForPureColor(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
int ForeachLayerForImgCtrl(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
int ForeachLayerFreeze(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
int ForeachLayerForSourceType(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
int ForeachSetLayerUsedBlender(ZListClass*, ZNodeClass* node, int, void* owner, void*);
int ForeachSetLayerScaler(ZListClass*, ZNodeClass* node, int, void* owner, void*);
int ForeachReleaseLayerUsedScaler(ZListClass*, ZNodeClass* node, int, void* owner, void*);
int ForeachReleaseLayerUsedScaler2(ZListClass*, ZNodeClass* node, int, void* owner, void*);
int ForeachSetLayerUsedScaler(ZListClass*, ZNodeClass* node, int, void* owner, void* parameter);
