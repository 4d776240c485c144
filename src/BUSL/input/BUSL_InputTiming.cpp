// Input card settings: timing, EDID import and export, colour-space mode, VGA auto-adjust.
//
// Every exchange is one request to the card's MCU in the input's slot, card channel = the
// interface, with the slot's model id and protocol version.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/input/BUSL_EdidFile.h"
#include "BUSL/input/BUSL_InputInternal.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"
#include "platform/UploadArea.h"

using input_detail::CheckFit;
using input_detail::ReloadTiming;
using input_detail::SaveRecord;
using input_detail::ValidId;

namespace {

// A dump is under 1 KiB; anything far larger is not an EDID file.
constexpr size_t kEdidFileMax = 64 * 1024;
constexpr size_t kTimingBlock = 25;  // input_timing_info_t

bool TakesNoTiming(int type) { return type == INTF_3G_SDI || type == INTF_VGA || type == INTF_CVBS; }

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The whole of an open file, at most kEdidFileMax bytes; false when larger or unreadable.
bool ReadBounded(int fd, std::string* text) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kEdidFileMax)
    return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > kEdidFileMax) return false;
  }
}

// The EDID's base block: header 00 FF FF FF FF FF FF 00 and a zero sum of its 128 bytes.
int CheckEdid(const uint8_t* e) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (memcmp(e, kHeader, sizeof kHeader) != 0) return -2;
  unsigned sum = 0;
  for (int i = 0; i < 128; ++i) sum += e[i];
  if (sum % 256 != 0) {
    LOG_ERROR("EDID checkout error!");
    return -1;
  }
  return 0;
}

}  // namespace

std::string BUSL_InputManage::KeptEdidPath(int id) const {
  char cwd[1024] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '.';
  char name[64];
  snprintf(name, sizeof name, "EDID_Import_input_%d_%d.dat", BUSL_InputSlotOf(id) + 1, id % 4 + 1);
  return std::string(cwd) + "/data/edid/" + name;
}

std::string BUSL_InputManage::ExportEdidPath(int id) const {
  char name[64];
  snprintf(name, sizeof name, "/tmp/EDID_input%d_%d.dat", BUSL_InputSlotOf(id) + 1, id % 4 + 1);
  return platform::Path(name);
}

int BUSL_InputManage::CardRequest(int id, FuncModel_t func, uint8_t* data, uint32_t len, bool write) {
  BUSL_DeviceManage* dm = device.load();
  if (!dm || !dm->BackBoardData) return -1;
  const int slot = BUSL_InputSlotOf(id);
  pro_subcard_t pro = BUSL_SlotRequest(dm->SlotData[slot], slot, func, static_cast<uint16_t>(id % 4), data, len);
  return write ? dm->BackBoardData->WriteInputCard(&pro) : dm->BackBoardData->ReadInputCard(&pro);
}

int BUSL_InputManage::Func_SetInputTiming(int id) {
  if (!ValidId(id)) return 16;
  BUSL_DeviceManage* dm = device.load();
  if (!dm) return -1;
  const int slot = BUSL_InputSlotOf(id);
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  if (TakesNoTiming(rec.InterfaceInt(id % 4, "interfaceType", 0))) return 0;
  BUSL_InputData& in = InputData[id];
  ReloadTiming(in);
  const vedio_timing_t& t = in.timing;
  uint8_t b[kTimingBlock] = {};
  b[0] = 0;  // the interface travels in the request's card channel
  Put16(b + 1, t.HTotal);
  Put16(b + 3, t.HActive);
  Put16(b + 5, t.HFrontporch);
  Put16(b + 7, t.HSync);
  Put16(b + 9, static_cast<uint16_t>(t.HPolarity));
  Put16(b + 11, t.VTotal);
  Put16(b + 13, t.VActive);
  Put16(b + 15, t.VFrontporch);
  Put16(b + 17, t.VSync);
  Put16(b + 19, static_cast<uint16_t>(t.VPolarity));
  Put16(b + 21, t.freq);
  b[23] = rec.IntefaceData[0].type_function.load();
  b[24] = static_cast<uint8_t>(t.templateOperationType & 0xFF);
  const int ack = CardRequest(id, INPUTCARD_INTFTIMINGCFG, b, sizeof b, true);
  if (ack != 0) LOG_ERROR("write ack=%d", ack);
  return ack & 0xFF;
}

int BUSL_InputManage::Func_SetInputCscMode(int id) {
  if (!ValidId(id)) return 16;
  BUSL_DeviceManage* dm = device.load();
  if (!dm || !InputData[id].input) return -1;
  if (TakesNoTiming(dm->SlotData[BUSL_InputSlotOf(id)].InterfaceInt(id % 4, "interfaceType", 0))) return 0;
  uint8_t mode = static_cast<uint8_t>(InputData[id].input->GetObjectInt("general", "cscMode", 0));
  const int ack = CardRequest(id, INPUTCARD_CSCMODE, &mode, 1, true);
  if (ack != 0) LOG_ERROR("Func_SetIntfCscMode error input id is %d", id);
  return ack & 0xFF;
}

int BUSL_InputManage::UpdataInputTimming(const MIO_JSON* json, int id) {
  if (!ValidId(id) || !json || !InputData[id].input) return -1;
  BUSL_InputData& in = InputData[id];
  BUSL_DeviceManage* dm = device.load();
  input_detail::InputLock lock(*this, id, input_detail::InputLock::Write);
  if (!in.IsCreate || !dm) return -16;
  if (TakesNoTiming(dm->SlotData[BUSL_InputSlotOf(id)].InterfaceInt(id % 4, "interfaceType", 0))) return 1;
  const int fit = CheckFit(*in.input, json);
  if (fit != 1) return fit;
  // The timing in force before, put back when the card refuses the new one, so that a later
  // save or creation never stores or sends a timing the card did not take.
  MIO_JSONPtr before(MIO_JSON_CreateObject());
  if (before) MIO_JSON_AddItemToObject(before.get(), "timing", in.input->GetObject("timing").release());
  if (!in.input->JsonToData(json)) LOG_ERROR("jsonToData error");
  if (Func_SetInputTiming(id) != 0) {
    LOG_ERROR("Func_SetInputTiming error");
    if (before) in.input->JsonToData(before.get());
    ReloadTiming(in);
    return 0;
  }
  ReloadTiming(in);
  SaveRecord(*in.input);
  if (in.timing.templateOperationType == 0) MIO_DeleteFile(KeptEdidPath(id).c_str());
  return 1;
}

// One EDID import under the input's write lock: 1, -3 unreadable or invalid, -4 refused.
int BUSL_InputManage::ImportOne(int id, const EDID_File_Info& file, bool fromClient) {
  char name[sizeof file.name + 1] = {};
  memcpy(name, file.name, sizeof file.name);
  int fd = -1;
  if (fromClient) {
    std::string canonical, why;
    fd = platform::OpenUploadFile(name, &canonical, &why);
    if (fd < 0) {
      LOG_ERROR("EDID file %s refused: %s", name, why.c_str());
      return -3;
    }
  } else {
    fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -3;
  }
  std::string text;
  const bool read = ReadBounded(fd, &text);
  close(fd);
  uint8_t edid[kEdidBytes] = {};
  if (!read || !ParseEdidDump(text.data(), text.size(), edid) || CheckEdid(edid) != 0) {
    LOG_ERROR("EDID file %s is not a valid EDID dump", name);
    return -3;
  }
  uint8_t block[kEdidBytes + 1] = {};
  memcpy(block + 1, edid, kEdidBytes);
  if (CardRequest(id, INPUTCARD_INTFEDID, block, sizeof block, true) != 0) return -4;
  // Kept for the card's return. The kept file re-imported at creation is already in place.
  const std::string kept = KeptEdidPath(id);
  if (fromClient || kept != name) {
    MIO_CreateDirectory((std::string(kept, 0, kept.rfind('/'))).c_str());
    if (save_edid_file(kept.c_str(), edid) != 0) LOG_ERROR("keep %s failed", kept.c_str());
  }
  return 1;
}

int BUSL_InputManage::Input_EDID_Import(const int* ids, const EDID_File_Info* files, int count) {
  if (!ids || count < 0) return -1;
  int result = 1;
  for (int i = 0; i < count; ++i) {
    if (!ValidId(ids[i]) || !files) {
      result = -2;
      continue;
    }
    PermitWrite(ids[i]);
    const int r = ImportOne(ids[i], files[i], true);
    PermitRelease(ids[i]);
    if (r == -3) return -3;
    if (r != 1) result = r;
  }
  return result;
}

int BUSL_InputManage::Input_EDID_Export(int id, EDID_File_Info* file) {
  if (!ValidId(id)) return -1;
  if (!file) return -2;
  PermitRead(id);
  uint8_t edid[kEdidBytes] = {};
  const int ack = CardRequest(id, INPUTCARD_INTFEDID, edid, sizeof edid, false);
  if (ack != 0) {
    PermitRelease(id);
    LOG_DEBUG("EDID read error!");
    return -4;
  }
  const std::string out = ExportEdidPath(id);
  MIO_CreateDirectory(std::string(out, 0, out.rfind('/')).c_str());
  const int saved = save_edid_file(out.c_str(), edid);
  PermitRelease(id);
  if (saved != 0) return -5;
  printf("edid path:%s\n", out.c_str());
  snprintf(file->name, sizeof file->name, "%s", out.c_str());
  return 0;
}

int BUSL_InputManage::Input_VGA_Regulate(int id) {
  if (!ValidId(id)) return -1;
  PermitWrite(id);
  uint8_t intf = static_cast<uint8_t>(id % 4);
  const int ack = CardRequest(id, INPUTCARD_VGAREGULATE, &intf, 1, true);
  PermitRelease(id);
  if (ack != 0) {
    LOG_ERROR("vga %d regulate err!", id);
    return -4;
  }
  return 0;
}
