// Records of the IP sources: sources, channels, streams, montage templates and the decoders of
// the IP decoding cards, with the numbering rules they share.
//
// Ownership: the catalogue (BUSL_IPCListManage_t) owns sources, channels, streams and
// templates; the decoding-card manager (BUSL_IPCManage_t) owns the decoder entries. A stream's
// decodeDisplay and montage[] point into those and are cleared before either is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DAT/DAT_DataClass.h"

class BUSL_IPCCropListManage_t;

inline constexpr uint16_t kIPCModelId = 0x7B05;  // IP decoding card
inline constexpr int kIPCSlotCount = 61;
inline constexpr int kIPCMaxId = 65534;  // source, channel, stream and template ids 0..65534
inline constexpr int kIPCIdCount = kIPCMaxId + 1;
inline constexpr int kIPCFreeSource = 0xffff;  // decoder not in use
inline constexpr int kIPCDecoderCount = 64;
inline constexpr int kIPCChannelMax = 512;  // channels per source
inline constexpr int kIPCUrlMax = 100;      // characters of a stored stream URL
inline constexpr int kIPCNone = 255;        // no slot, no video mode

// Layer source types the IP sources answer to.
inline constexpr int kIPCSourceIdle = 0;
inline constexpr int kIPCSourceStream = 3;  // SOURCE_IPC
inline constexpr int kIPCSourceMontage = 5; // SOURCE_MOSAIC

enum ipc_search_type_t : int {
  EN_IPCCHANNEL = 1,
  EN_IPCSTREAM = 2,
  EN_IPCSOURCE = 3,
  EN_IPCTEMPLATE = 4,
  EN_INPUTID = 5,
  EN_SLOTID = 6,
  EN_IPCGROUP = 7,
};

enum _ipc_ret_type_t : int { ret_ok = 0, ret_verify_error = -1, ret_resources_over = -3 };
// A value a client gave that its range or form refuses (answered with acknowledge 16).
inline constexpr int ret_value_refused = -4;
// A member of the wrong JSON type (answered with acknowledge 2).
inline constexpr int ret_malformed = -5;

enum en_ipc_hardware_type_t : uint8_t { EN_HISI = 0, EN_RK = 1 };
enum CardVideoMode_t : int { IPCMODE_1 = 0, IPCMODE_4 = 1, IPCMODE_16 = 2, IPCMODE_8 = 3 };
enum IPCApplicationType_t : int { EN_IPC_CONNECT = 0, EN_IPC_PREVIEW = 1, EN_IPC_LAYER = 2 };
enum IPCConfigureType_t : int {
  IPCCONFIGURE_PTZ = 0,
  IPCCONFIGURE_CONNECT = 1,
  IPCCONFIGURE_PLAY = 2,
  IPCCONFIGURE_DELETE = 3,
  IPCCONFIGURE_PAUSE = 4,
  IPCCONFIGURE_NOTIFICATION = 5,
};

enum stream_decode_status_t : int {
  EN_NO_ERROR = 0,
  EN_OTHER_ERROR = 41,
  EN_NODECODE = 254,
  EN_FREE = 255,
};

struct size_pos_info_t {
  uint32_t h_width = 0;
  uint32_t v_width = 0;
  int32_t h_start = 0;
  int32_t v_start = 0;
};

struct video_Resolution_t {
  int width = 0;
  int height = 0;
  int refresh = 0;
};

// One decoder output of a decoding card.
struct decodeDisplay_t {
  uint8_t slot_id = 255;
  uint8_t serdes_id = 0;  // card output lane 0..3
  uint8_t input_id = 255; // chassis input the picture is shown on
  uint16_t template_id = 65535;
  uint8_t index = 0;      // decoder channel number sent to the card
  uint8_t cut_num = 1;    // outputs sharing the lane group
  int source_id = kIPCFreeSource;
  int montageId = 0;
  IPCApplicationType_t applyType = EN_IPC_CONNECT;
  size_pos_info_t size_pos;
  size_pos_info_t crop_pos;
};

struct ipcSource_t;
struct channel_info_t;
struct IPCTemplateSource_t;

struct codeStream_t {
  std::string path;
  std::string fileName;
  int streamId = 0;
  int layerCount = 0;  // layers showing the stream
  int windowCount = 0;  // multiviewer windows listing the stream
  channel_info_t* p_channel = nullptr;
  ipcSource_t* p_source = nullptr;
  std::unique_ptr<DAT_DataClass> streamData;
  video_Resolution_t sourceRes;
  decodeDisplay_t* decodeDisplay = nullptr;  // decoder outside montage mode
  struct templateNode_t* montage[2] = {nullptr, nullptr};  // per montage output, in montage mode
};

struct channel_info_t {
  std::string path;
  std::string fileName;
  int channelId = 0;
  ipcSource_t* p_source = nullptr;
  std::unique_ptr<DAT_DataClass> channelData;
  std::vector<codeStream_t*> streams;  // in creation order
};

struct ipcSource_t {
  std::string path;
  std::string fileName;
  int sourceId = 0;
  int decode_count = 0;
  std::unique_ptr<DAT_DataClass> sourceData;
  std::vector<channel_info_t*> channels;  // in creation order
};

struct templateNode_t {
  IPCTemplateSource_t* p_templateSource = nullptr;
  codeStream_t* p_codeStream = nullptr;
  decodeDisplay_t decodeDisplay;
};

struct IPCTemplateSource_t {
  IPCTemplateSource_t();
  ~IPCTemplateSource_t();
  std::string path;
  std::string fileName;
  std::string name;
  uint8_t montageId = 0;
  uint8_t isUsed = 0;
  uint8_t slot_id = 0;
  uint8_t inputId = 0;
  int templateId = 0;
  video_Resolution_t sourceRes{3840, 2160, 0};
  std::vector<std::unique_ptr<templateNode_t>> p_StreamLinkHead;
  std::unique_ptr<BUSL_IPCCropListManage_t> cropList;

  // The node of a stream (ids 0..65535), or nullptr.
  templateNode_t* searchNodeById(int streamId);
  // Sets the in-use flag in the record and its file; see the catalogue for the streams.
  int UpdateUsedStatus(int used);
};

// First chassis input of a slot's card; montage output m is input base + 2m + 1.
inline int IPCInputBase(int slot) { return slot < 20 ? slot * 4 : ((slot - 19) / 2) * 4 + 76; }
