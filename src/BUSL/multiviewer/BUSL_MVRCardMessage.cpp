// Multiviewer card messages: canvas size, borders, captions and input windows to the card in
// slot 60, tiles to the output cards, each border, input-window and caption message followed by
// the card's update latch.
#include <chrono>
#include <thread>
#include <vector>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "MIO/MIO_Log.h"

namespace {

// Code points of a UTF-8 text.
int CharCount(const std::string& s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

int BUSL_MVR_Manage::MvrWrite(FuncModel_t func, int channel, const uint8_t* data, size_t len) {
  if (!chassis.bus) return ERR_F_INNERERROR;
  pro_subcard_t pro{};
  pro.func_code = func;
  pro.subcard_info.slot_id = kMvrSlot;
  pro.subcard_info.model_id = chassis.slots ? chassis.slots->ModelId(kMvrSlot) : 0;
  pro.subcard_info.e_protocol_type = chassis.slots ? chassis.slots->ProtocolType(kMvrSlot) : PROTOCOL_TYPE_VER1;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.group_id = 0;
  pro.subcard_info.channel = static_cast<uint16_t>(channel);
  pro.subcard_info.data_len = static_cast<uint32_t>(len);
  pro.subcard_info.pdata = const_cast<uint8_t*>(data);
  return chassis.bus->WriteOutputCard(&pro);
}

int BUSL_MVR_Manage::FpgaGlobalUpdate() { return chassis.bus ? chassis.bus->FpgaGlobalUpdate() : 0; }

void BUSL_MVR_Manage::MvrParaUpdate() {
  uint8_t v = 1;
  MvrWrite(MVR_PARA_UPDATE, 0, &v, 1);
  std::this_thread::sleep_for(std::chrono::microseconds(5));
  v = 0;
  MvrWrite(MVR_PARA_UPDATE, 0, &v, 1);
}

int BUSL_MVR_Manage::UpdateMVRScreenInfo() {
  const MvrScreen_t b = MvrScreenBlock();
  if (MvrWrite(MVR_SCREEN_INFO, 0, b.data(), b.size()) != 0) {
    LOG_ERROR("Config MVR screen info failed");
    return 1;
  }
  return 0;
}

int BUSL_MVR_Manage::UpdateWindowBoaderDisplay(BUSL_MVRWindowManage* window, int isset) {
  if (!window || !window->WindowData) return -1;
  const DAT_DataClass& d = *window->WindowData;
  const int id = d.GetInt("windowId", 255);
  if (id < 0 || id >= kMvrWindowIdLimit) {
    LOG_ERROR("MVR window id is wrong %d", id);
    return 1;
  }
  MvrBoarder_t b{};
  if (isset) {
    UpdateMVRScreenInfo();
    const int w = d.GetObjectInt("window", "width", 100), h = d.GetObjectInt("window", "height", 100);
    b = MvrBorderBlock(d.GetObjectInt("window", "x", 0), d.GetObjectInt("window", "y", 0),
                       d.GetObjectInt("border", "borderWidth", 0),
                       MvrColorWord(d.GetObject3Int("border", "color", "R", 0),
                                    d.GetObject3Int("border", "color", "G", 0),
                                    d.GetObject3Int("border", "color", "B", 0)),
                       w, h);
    LOG_INFO("update mvr border window %dx%d", w, h);
  }
  const int ack = MvrWrite(MVR_BOARDER_CONFIG, id, b.data(), b.size());
  MvrParaUpdate();
  if (ack != 0) {
    LOG_ERROR("UpdateWindowBoderWidth ack[%d]:", ack);
    return 1;
  }
  return 0;
}

int BUSL_MVR_Manage::UpdateInputMVRWindowDisplay(BUSL_MVRWindowManage* window, int is_set) {
  const int id = window && window->WindowData ? window->WindowData->GetInt("windowId", 255) : -1;
  if (!window || !window->WindowData || id < 0 || id >= kMvrWindowIdLimit) {
    LOG_ERROR("MVR window is null or MVR window id is wrong %d", id);
    return 1;
  }
  const DAT_DataClass& d = *window->WindowData;
  const int channel = window->source_id;
  InputMvrWindow_t b{};
  if (is_set) {
    UpdateMVRScreenInfo();
    b = MvrInputWindowBlock(d.GetInt("srcId", 0), d.GetObjectInt("window", "x", 0),
                            d.GetObjectInt("window", "y", 0));
  } else {
    DisposeInputMvrSource(window);
  }
  if (channel < 0 || channel >= kMvrInputSources) return 1;
  if (MvrWrite(MVR_INPUT_WINDOW, channel, b.data(), b.size()) != 0)
    LOG_ERROR("UpdateInputMVRWindowDisplay");
  MvrParaUpdate();
  return 0;
}

int BUSL_MVR_Manage::SendMVROSDRawData(const uint8_t* buf, size_t len, int channel) {
  const int r = MvrWrite(MVR_UMD_DATA, channel, buf, std::min(len, kMvrUmdDataMax));
  if (r != 0) LOG_ERROR("send mvr osd raw data error");
  return r;
}

int BUSL_MVR_Manage::UpdateWindowUMDDisplay(BUSL_MVRWindowManage* window, int isset) {
  if (isset) UpdateMVRScreenInfo();
  if (!window || !window->WindowData) {
    LOG_ERROR("MVR window is null");
    return 1;
  }
  const DAT_DataClass& d = *window->WindowData;
  const int enable = d.GetObjectInt("umd", "umdEnable", 1);
  const int id = d.GetInt("windowId", 255);
  if (id < 0 || id >= kMvrWindowIdLimit) {
    LOG_ERROR("MVR window id is wrong %d", id);
    return 1;
  }
  const int width = d.GetObjectInt("window", "width", 100);
  const int height = d.GetObjectInt("window", "height", 100);
  if (enable == 0 || !isset || width <= 0) {
    // A caption of no width has no bitmap: switched off as well.
    const MvrOSD_t off{};
    const int r = MvrWrite(MVR_UMD_CONFIG, id, off.data(), off.size());
    MvrParaUpdate();
    return r;
  }
  char raw[600] = {};
  if (!d.GetObjectString("umd", "umdName", raw, sizeof raw)) {
    LOG_ERROR("Get MVR name failed");
    return 1;
  }
  const std::string text = BUSL_MVRCaptionText(raw);
  int n = CharCount(text);
  if (n < 1 || n > 80) n = 3;
  int v = height > 131 ? 32 : height / 4;
  if (v < 16) v = 16;
  LOG_INFO("Display osd h is [%d  %d]", v * n, width);
  int c = std::min(v * n, width);
  c = (c + 7) / 8 * 8;
  if (c > 224) c = 224;
  v = std::min(c / n, 32);
  const int x = d.GetObjectInt("window", "x", 0), y = d.GetObjectInt("window", "y", 0);
  const int border = d.GetObjectInt("border", "borderWidth", 0);
  const int osdX = std::max(0, x + width / 2 - c / 2);
  const int osdY = std::max(0, y + height - 10 - v - border);
  const MvrOSD_t block =
      MvrOsdBlock(osdX, osdY, c, v,
                  MvrColorWord(d.GetObject3Int("umd", "fontColor", "R", 100),
                               d.GetObject3Int("umd", "fontColor", "G", 100),
                               d.GetObject3Int("umd", "fontColor", "B", 100)));
  std::vector<uint8_t> bitmap(static_cast<size_t>((c + 7) / 8) * v, 0);
  if (renderCaption && !bitmap.empty()) {
    const int r = renderCaption(c, v, text, bitmap.data(), bitmap.size());
    if (r != 0) LOG_ERROR("DrawFont error %d len%d\n", r, static_cast<int>(bitmap.size()));
  }
  LOG_INFO("FUTF82WConvert [%s] OSD H[%d] v[%d] x[%d] y[%d] buf len[%d]", text.c_str(), c, v, osdX, osdY,
           static_cast<int>(bitmap.size()));
  if (SendMVROSDRawData(bitmap.data(), bitmap.size(), id) != 0) {
    LOG_ERROR("send mvr umd raw data failed");
    return 1;
  }
  const int r = MvrWrite(MVR_UMD_CONFIG, id, block.data(), block.size());
  if (r != 0) LOG_ERROR("UpdateWindowUMDDisplay");
  MvrParaUpdate();
  return r;
}

int BUSL_MVR_Manage::MVRInterfaceParam_Send2Subcard(BUSL_MVRWindowManage* window) {
  if (!window) return -1;
  if (window->Type() != kMVRWinScreen || !chassis.bus) return 0;
  int result = 0;
  for (auto& t : window->MVRInterfaceList) {
    pro_subcard_t pro{};
    pro.func_code = OUTPUTCARD_MVRINFO;
    pro.subcard_info.slot_id = OutputSlot(t.interface_id);
    pro.subcard_info.channel = OutputChannel(t.interface_id);
    pro.subcard_info.model_id = chassis.slots ? chassis.slots->ModelId(pro.subcard_info.slot_id) : 0;
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    pro.subcard_info.data_len = static_cast<uint32_t>(t.block.size());
    pro.subcard_info.pdata = t.block.data();
    const int r = chassis.bus->WriteOutputCard(&pro);
    if (r != 0) result = r;
    LOG_INFO("subcard info slot_id:%d,output id [%d] channel:%d,func_code:%d", pro.subcard_info.slot_id,
             t.interface_id, pro.subcard_info.channel, OUTPUTCARD_MVRINFO);
  }
  return result;
}
