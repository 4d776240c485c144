// The screen OSD: one text caption (a 1-bit bitmap, optionally scrolling) and one picture,
// each in a window of the screen, shown by the output cards' OSD blenders.
//
// Records: <screen folder>ScreenOSD.json (text) and ScreenOSDImage.json (picture), one template
// ./node/screenOSD.json. Pictures are stored under ./data/OSDImage/.
// Threads: every operation runs under the screen's write lock (command handlers, the screen's
// start, the card-online walk); the record has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/screen/BUSL_ScreenOSDSplit.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

class BUSL_ScreenManage;
class font_manage_t;

struct _osd_size_pos_t {
  int h_width = 0, v_width = 0, h_start = 0, v_start = 0;
};

struct osd_image_size_t {
  uint16_t n_width = 0, n_height = 0;
};

// Results of UpdateScreenOSD.
inline constexpr int kOSDBadRequest = -1;
inline constexpr int kOSDTextRefused = -2;
inline constexpr int kOSDFailed = -3;

inline constexpr int kOSDMaxTextBytes = 1024;
inline constexpr int kOSDMaxBitmapWidth = 0x8000;

class BUSL_ScreenOSDManage {
 public:
  std::string path;  // the screen folder, ends with '/'
  std::unique_ptr<DAT_DataClass> OSDData;
  std::unique_ptr<DAT_DataClass> OSDImageData;
  int type = 0;
  uint8_t word_enable = 0;
  _osd_size_pos_t word;
  uint8_t pic_enable = 0;
  _osd_size_pos_t pic;
  std::vector<uint8_t> word_image;
  uint32_t word_image_len = 0;
  int font_width = 0;
  int font_total_width = 0;
  std::vector<osd_blender_t> word_blender_head;  // kept text blocks for the hot-plug re-send
  std::vector<uint8_t> pic_image;
  uint32_t pic_image_len = 0;
  int pic_act_width = 0, pic_act_height = 0;
  std::string image_path;
  BUSL_ScreenManage* pFather = nullptr;
  // Split environment (tests); null: the screen's background split environment.
  const BUSL_BKGSplitEnv* env = nullptr;
  // Font table for the text (tests); null: the device manager's.
  const font_manage_t* fonts = nullptr;

  void Init(const std::string& folder, BUSL_ScreenManage* screen);
  void Load();
  void Dispose();
  void ResetOSDDisplay();
  // 0 done; -1 bad request (nothing changed); -2 text does not fit; -3 text too long, picture
  // not stored or the OSD could not be sent.
  int UpdateScreenOSD(const MIO_JSON* json);
  int Func_ScreenHotPlugOSDHandle();
  // 1, or 0 when the record is missing or the OSD could not be drawn and sent.
  int Func_ScreenOSDHandle(int which);
  void AddOsdUsedBlenderNode(const osd_blender_t& blender);
  void SendScreenHotPlugBlender();
  void UpdateScreenOSDByGenlock();
  // A take's stored state: text (0) or picture (1) switched to enable (0 or 1; anything else,
  // or the state shown already, changes nothing), stored and shown.
  void SetShown(int which, int enable);
  int AddImageOSD(uint8_t hotplug);
  // Draws the text of OSDData into word_image: 0, -10 text off, -11 no memory, else DrawFont's.
  int DrawOSDFont();

 private:
  void Sync();
  void DisableText();
  void CloseImage();
  void SendOpacity();
  void Latch();
  int Split(uint8_t hotplug, uint8_t kind);
};

std::unique_ptr<BUSL_ScreenOSDManage> BUSL_CreateScreenOSDManageStruct();

// UTF-8 to wide characters; false for text that is not well-formed UTF-8.
bool FUTF82WConvert(const char* utf8, std::wstring* out);
