// Stored caption bitmaps: a window may carry a caption drawn elsewhere and kept as a file of one
// byte per pixel under ./data/umddata/; it is read and packed to one bit per pixel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "MIO/MIO_Log.h"

int BUSL_MVRReadUmdData(const std::string& file, int width, int height, std::vector<uint8_t>* packed) {
  if (!packed || width <= 0 || height <= 0) return -1;
  const long pixels = static_cast<long>(width) * height;
  if (pixels >= kMVRUmdDataPixels) return -1;
  // Non-blocking, so that a FIFO in place of the file cannot stall the caller.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 1 : -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != pixels) {
    LOG_ERROR("flen is error(%d)", static_cast<int>(st.st_size));
    close(fd);
    return -1;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(pixels));
  size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = read(fd, raw.data() + got, raw.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != raw.size()) return -1;
  packed->assign((raw.size() + 7) / 8, 0);
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i]) (*packed)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return 0;
}

int BUSL_MVR_Manage::Func_SendUmdData(BUSL_MVRWindowManage* window, int mvr_id) {
  if (!window || !window->WindowData) return -1;
  const DAT_DataClass& d = *window->WindowData;
  if (mvr_id != 0 || d.GetObjectInt("window", "umdEnable", 0) == 0) return 1;
  const int width = d.GetObject3Int("window", "image", "width", 0);
  const int height = d.GetObject3Int("window", "image", "height", 0);
  char name[64];
  snprintf(name, sizeof name, "%d_%d.dta", mvr_id, window->window_id);
  std::vector<uint8_t> packed;
  const int r = BUSL_MVRReadUmdData(umdDataPath + name, width, height, &packed);
  if (r != 0) return r;
  const int type = window->Type();
  if (type == kMVRWinScreen) {
    // The output cards of the screen's interfaces would take it; the card set has no request
    // for a stored caption, so it stays on the control board.
    for (const BUSL_MVRTile& t : window->MVRInterfaceList)
      for (size_t off = 0; off < packed.size(); off += kMVRUmdDataPiece)
        LOG_INFO("umd data output[%d] offset %d len %d not sent", t.interface_id, static_cast<int>(off),
                 static_cast<int>(std::min(kMVRUmdDataPiece, packed.size() - off)));
  } else {
    const int input = window->SrcId();
    const uint8_t slot = static_cast<uint8_t>(input < 80 ? input / 4 : (input / 4 - 19) * 2 + 19);
    const int model = chassis.slots ? chassis.slots->ModelId(slot) : 0;
    const int intf = chassis.slots ? chassis.slots->InterfaceType(slot, static_cast<uint8_t>(input % 4)) : 0;
    LOG_INFO("dl pro modelid: %x, type_func: %d", model, intf);
    LOG_INFO("sl umd channel: %d", input % 4);
  }
  return 0;
}

int BUSL_MVR_Manage::UpdateMvrWindow4InputId(int mvr_id, int input_id) {
  if (mvr_id != 0) return -1;
  for (auto& w : MVRData[0].pMVRWindowList) {
    if (!w->WindowData || w->WindowData->GetInt("windowType", 0) != kMVRWinInput ||
        w->WindowData->GetInt("srcId", 0) != input_id)
      continue;
    return Func_SendUmdData(w.get(), mvr_id);
  }
  return -1;
}
