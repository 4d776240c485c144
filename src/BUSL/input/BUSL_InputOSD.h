// The input OSD: one overlay per input (a line of text or a small picture) that the input card
// draws over the incoming picture from a 32-bit bitmap in its OSD memory.
//
// Record: <input folder>OSD/OSD.json, template ./node/inputOSD.json. A stored picture sits in
// the same folder as "in_osd_<name>". Card memory: interface c owns 256 KiB from
// (c + 4) x 0x40000, two buffers of 128 KiB (512 x 64 pixels); a new bitmap always goes to the
// buffer not on display, and the card is pointed at it only after the whole bitmap arrived.
// Threads: every operation runs under the input's write lock (client updates, resolution
// re-send, the device manager's input creation); the record has no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_SubCardRequest.h"

struct BUSL_InputData;
class font_manage_t;

inline constexpr char kInputOSDTemplate[] = "./node/inputOSD.json";
inline constexpr int kInputOSDMaxWidth = 512;
inline constexpr int kInputOSDMaxHeight = 64;
inline constexpr uint32_t kInputOSDPacket = 900;
inline constexpr int kInputOSDMaxChars = 4100;
// Result of drawing and sending when the card refused a block.
inline constexpr int kInputOSDCardRefused = -4;
// The picture used when the input has no active size (the card does not apply it then).
inline constexpr uint16_t kInputOSDIdleBlenderWidth = 1080;
inline constexpr uint16_t kInputOSDIdleBlenderHeight = 1920;

#pragma pack(push, 1)
// Function 10, card channel = interface.
struct InputOSDCFG {
  uint16_t weight;  // overlay width
  uint16_t heigth;
  uint16_t x;
  uint16_t y;
  uint16_t blender_weight;  // input picture width
  uint16_t blender_heigth;
  uint32_t base_addr;  // bitmap in the OSD memory
  uint8_t re_back;
  uint8_t alpha;  // 0..128
  uint8_t en;
  uint8_t update;  // 1 = apply now
};
using InputOSDCFGWord = InputOSDCFG;
// Function 11, card channel 0.
struct InputDMACfg {
  uint16_t h_len;
  uint16_t v_len;
  uint16_t h_feed;
  uint32_t base_addr;
  uint8_t cfg_done;
};
#pragma pack(pop)
static_assert(sizeof(InputOSDCFG) == 20, "input OSD block is 20 bytes");
static_assert(sizeof(InputDMACfg) == 11, "input DMA block is 11 bytes");

struct InputDMA {
  InputDMACfg dma_cfg{};
  std::vector<uint8_t> dma_data;  // the bitmap, 4 bytes a pixel
};

struct InputOSDToFPGA {
  uint8_t channel = 0;
  uint8_t slot_id = 0;
  InputOSDCFGWord osd_word{};
  InputOSDCFG osd_cfg{};
  InputDMA dma;
};

struct Color {
  uint8_t A = 100, R = 0, G = 0, B = 0;
};

struct InputOSDImage {
  uint8_t opacity = 100;
  std::string name;
  uint32_t length = 0, hashSum = 0, width = 0, height = 0;
};

struct InputOSDWord {
  std::string text;
  uint8_t fontSize = 0;
  uint8_t backGroundEnable = 0;
  Color fontColor, BackGroundColor;
  int font_type = 3;
  int alig = 0;
  int space = 100;
};

// The members a record takes from its file.
struct InputOSDSettings {
  uint8_t enable = 0;
  uint8_t type = 0;  // 0 text, 1 picture
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  InputOSDImage image;
  InputOSDWord word;
};

// Start of interface ch's OSD memory buffer to draw into while base is on display; 0 for an
// interface above 3.
uint32_t calc_osd_fpga_ram(int ch, uint32_t base);

class BUSL_InputOSDData : public InputOSDSettings {
 public:
  // Sends one block to the input's card: function, card channel, data; the card's
  // acknowledge (0 taken). Set by the input manager; tests put a fake here.
  using CardWrite = std::function<int(FuncModel_t, uint16_t, const uint8_t*, uint32_t)>;

  std::string path;  // "<input folder>OSD/"
  std::unique_ptr<DAT_DataClass> InputOSDData;
  std::vector<uint8_t> data;  // the bitmap last drawn
  InputOSDToFPGA cfg;         // what was last sent to the card
  BUSL_InputData* pFather = nullptr;
  CardWrite write;
  // Font table (tests); null: the device manager's.
  const font_manage_t* fonts = nullptr;

  void Init(const std::string& folder, BUSL_InputData* parent);
  // Loads OSD.json (template defaults when missing), draws and sends: 1 sent; 0 text not
  // drawn; -1 picture not drawn; -2 unknown type; kInputOSDCardRefused.
  int Load(int id);
  void Dispose();
  // Back to the template defaults, saved; nothing is sent.
  void ResetInputOSD();
  // 1 done; 0 refused or failed. A request that cannot be drawn changes nothing; one the card
  // refuses is kept in the record (the card goes on showing its old buffer).
  int UpdateInputOSD(const MIO_JSON* json, int id);
  // Re-sends the configuration only (the input's resolution changed): 1, 0 when refused.
  int ReUpdateInputOSD();
  // 1 acceptable, 0 the text does not fit the overlay memory.
  int InpuOSDIsJudge(const MIO_JSON* json);

  // Draws the current settings into data and cfg: 0; <0 failure (nothing sent).
  int DrawFontToBin();
  int DrawImageToBin(const std::string& file);

 private:
  int Func_InputOSDHandle(int id, const std::string* upload);
  int OSD_Input_Send2Subcard();
  int SendConfig(const char* what);
  int Address(int id);
  bool ActiveSize(uint16_t* w, uint16_t* h) const;
  void Place(int w, int h, uint8_t alpha, uint32_t buffer, std::vector<uint8_t> bitmap);
  std::string StoreUpload(const std::string& upload);
};

std::unique_ptr<BUSL_InputOSDData> BUSL_CreateInputOSDManageStruct();

// Reads the members out of a record; 0 nothing changed against before, 1 only the position or
// picture opacity, 2 anything else.
int SyncInputOSDData(const DAT_DataClass& rec, InputOSDSettings* members);
