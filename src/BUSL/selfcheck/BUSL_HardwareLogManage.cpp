// Hardware log export (see BUSL_HardwareLogManage.h).
#include "BUSL/selfcheck/BUSL_HardwareLogManage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Writes the hardware log as one text file, section after section. ExportLog holds the mutex
// throughout, takes its values from the functions in peers, and asks for every slot's card record
// once, so the version, temperature and register sections choose their slots from the same
// snapshot. For each output card in it, ReadSubcardRegLog reads the blocks listed in kRegBlocks,
// and RegData2LogArray turns the bytes into hex text. The owner has to fill peers first, because
// an empty member only yields zeros, empty texts or skipped parts.
constexpr int kSlots = 61;
constexpr uint16_t kNoCardModel = 0x7501;
// Bounds one dump: RegData2LogArray wants 4 characters per byte, so blocks of up to 1250 bytes
// pass. The longest in kRegBlocks, 325 bytes, needs 1300.
constexpr size_t kRegText = 5000;

// A card text of at most n bytes that need not end in NUL.
std::string Text(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

// Eight bytes become 16 hex digits. Each snprintf may write 3 characters, and its NUL is
// overwritten by the next pair; the last one lands in out[16].
std::string Serial(const uint8_t* sn) {
  char out[17];
  for (int i = 0; i < 8; ++i) snprintf(out + 2 * i, 3, "%02x", sn[i]);
  return out;
}

// One block to dump per output card: the heading printed above it, the function code to read, how
// many channels to go through and the bytes per channel.
struct RegBlock {
  const char* heading;
  FuncModel_t func;
  int channels;
  uint32_t len;
};
// Table order is the order in the file. The channels add up to 34 reads for every output card, so
// a new row lengthens each export.
const RegBlock kRegBlocks[] = {
    {"OUTPUTCARD_SCALERCFG", OUTPUTCARD_SCALERCFG, 16, 325},
    {"OUTPUTCARD_MVRINFO", OUTPUTCARD_MVRINFO, 4, 48},
    {"OUTPUTCARD_GENLOCK_CTL", OUTPUTCARD_GENLOCK, 1, 2},
    {"OUTPUTCARD_REG_GENLOCK_STATE", OUTPUTCARD_REG_GENLOCK_STATE, 1, 48},
    {"OUTPUTCARD_OSDWORD", OUTPUTCARD_OSDWORD, 4, 37},
    {"OUTPUTCARD_REG_TIMING", OUTPUTCARD_REG_TIMING, 4, 64},
    {"OUTPUTCARD_REG_CSC", OUTPUTCARD_REG_CSC, 4, 32},
};

}  // namespace

// A row is complete after 16 bytes and only then gets its index range. A 37-byte block gives two
// rows with ranges, then five bytes closed by the final newline alone.
int RegData2LogArray(const uint8_t* data, size_t len, char* text, size_t capacity) {
  if (!data || !text) return 1;
  if (capacity < 4 * len) return 2;
  std::string out;
  out.reserve(4 * len + 32);
  char cell[32];
  for (size_t i = 0; i < len; ++i) {
    snprintf(cell, sizeof cell, "%02x ", data[i]);
    out += cell;
    if (i % 16 == 15) {
      snprintf(cell, sizeof cell, "    0x%02x-0x%02x\n", static_cast<unsigned>(i - 15), static_cast<unsigned>(i));
      out += cell;
    }
  }
  out += '\n';
  // The range suffixes make a full text a little longer than 4 x len: cut rather than overrun.
  const size_t n = std::min(out.size(), capacity - 1);
  memcpy(text, out.data(), n);
  text[n] = '\0';
  return 0;
}

// The object starts with empty peers and the default path; the creator keeps ownership and fills
// peers before the first export.
std::unique_ptr<BUSL_HardwareLogClass> BUSL_HardwareLogClassCreate() {
  return std::make_unique<BUSL_HardwareLogClass>();
}

// Takes no lock itself: ExportLog calls it with the non-recursive mutex already held, so locking
// here would deadlock. It asks peers.card for the slot again instead of using ExportLog's
// snapshot.
void BUSL_HardwareLogClass::ReadSubcardRegLog(FILE* fp, int slot, FuncModel_t func, int channels, uint32_t len) {
  const BUSL_HardwareLogCard card = peers.card ? peers.card(slot) : BUSL_HardwareLogCard{};
  // The mixed operands make this a temporary std::function, kept alive by the const reference.
  // Other card types get an empty one, and the method returns without writing a line.
  const auto& read = card.cardType == 2 ? peers.readOutputCard : card.cardType == 1 ? peers.readInputCard : nullptr;
  if (!read) return;
  std::vector<uint8_t> buf(len);
  std::vector<char> text(kRegText);
  for (int c = 0; c < channels; ++c) {
    fprintf(fp, "slotID:%d,channel:%d\n", slot, c);
    // Clears the previous channel's bytes, so whatever a read leaves unfilled shows as 00 and not
    // as old data.
    std::fill(buf.begin(), buf.end(), 0);
    pro_subcard_t pro{};
    pro.func_code = func;
    pro.subcard_info.group_id = 0;
    pro.subcard_info.slot_id = static_cast<uint8_t>(slot);
    pro.subcard_info.model_id = card.modelId;
    pro.subcard_info.channel = static_cast<uint16_t>(c);
    pro.subcard_info.Flag = Mode_MCU;
    pro.subcard_info.e_protocol_type = card.protocol;
    pro.subcard_info.data_len = len;
    pro.subcard_info.pdata = buf.data();
    // The slot and channel line is already written, so a refused read stays visible as a heading
    // without a dump, and the next channel is still tried.
    if (read(&pro) != 0) continue;
    if (RegData2LogArray(buf.data(), len, text.data(), text.size()) == 0) fputs(text.data(), fp);
  }
}

int BUSL_HardwareLogClass::ExportLog() {
  // Held during all card reads, so a second export waits for the whole first one. A function in
  // peers must not call ExportLog.
  std::lock_guard<std::mutex> g(mutex);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // A bare file name has no parent folder and skips this. If the folder cannot be made, the open
  // below fails and reports it.
  if (!folder.empty() && !MIO_DirectoryExist(folder.c_str())) MIO_CreateDirectory(folder.c_str());
  // Mode "w" empties an existing log at once, so the former export is gone even if this one stops
  // early.
  FILE* fp = fopen(file.c_str(), "w");
  if (!fp) {
    LOG_ERROR("file open error(%s)\n", file.c_str());
    return -1;
  }
  char when[64] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(fp, "log time is:%s\n", when);

  auto volts = [this](int m) { return peers.volts ? peers.volts(m) : 0.0f; };
  fprintf(fp, "\n************************* Box log printf begin ***********************************************\n");
  // Output numbers do not follow monitor numbers: out-1 shows monitor 1 and out-2 monitor 0, while
  // 3 and 4 show monitors 2 and 3.
  fprintf(fp, "Power out-1 is:%fV\n", volts(1));
  fprintf(fp, "Power out-2 is:%fV\n", volts(0));
  fprintf(fp, "Power out-3 is:%fV\n", volts(2));
  fprintf(fp, "Power out-4 is:%fV\n", volts(3));
  fprintf(fp, "\nFan set speed is:%d\n", peers.fanSetSpeed ? peers.fanSetSpeed() : 0);
  for (int f = 0; f < 10; ++f) fprintf(fp, "Fan read number-%d rpm state is:%d\n", f, peers.fanRpm ? peers.fanRpm(f) : 0);
  fprintf(fp, "------------------------- Box log printf end -------------------------------------------------\n");

  // Zeroed first, so the lines below print empty texts when backVersion is not set.
  BackCard_Version_t back[4]{};
  for (int i = 0; i < 4 && peers.backVersion; ++i) back[i] = peers.backVersion(i);
  fprintf(fp, "\n************************* Firware log printf begin ***********************************************\n");
  fprintf(fp, "DeviceVerion is :%s\n", kDeviceVersion);
  fprintf(fp, "Control Card Hardware is :%s\n", "1.0");
  fprintf(fp, "Control Card CtrARMVerion is :%s\n", kCtrArmVersion);
  fprintf(fp, "Control Card Ctrbrief is :%s\n\n", kCtrBrief);
  fprintf(fp, "Aux Card Hardware is :%s\n", Text(back[0].version, sizeof back[0].version).c_str());
  fprintf(fp, "Aux Card SN is :%s\n", "00");
  fprintf(fp, "Aux Card MCU Version is:%s\n", Text(back[1].internalver, sizeof back[1].internalver).c_str());
  fprintf(fp, "Aux Card FPGA-A Version is:%s\n", Text(back[2].internalver, sizeof back[2].internalver).c_str());
  fprintf(fp, "Aux Card FPGA-B Version is:%s\n", Text(back[3].internalver, sizeof back[3].internalver).c_str());
  fprintf(fp, "MVR Card Hardware is :%s\n", "1.0");
  fprintf(fp, "MVR Card SN is :%s\n", "00");
  fprintf(fp, "MVR Card ARM Version is:%s\n", "201909");
  fprintf(fp, "MVR Card FPGA Version is:%s\n", "201909");
  // One snapshot for the sections below; without peers.card every entry keeps type 0 and model 0
  // and is passed over.
  std::vector<BUSL_HardwareLogCard> cards(kSlots);
  for (int s = 0; s < kSlots && peers.card; ++s) cards[static_cast<size_t>(s)] = peers.card(s);
  auto version = [](const BUSL_HardwareLogCard& c, int i) { return Text(c.versions[i].internalver, sizeof c.versions[i].internalver); };
  for (int s = 0; s < kSlots; ++s) {
    // Input positions are 0 to 19 and the odd slots from 21 to 59. Slot 20 fails both comparisons,
    // and slot 60 is even, so neither is listed here.
    const bool inputSlot = s < 20 || (s > 20 && s % 2 == 1);
    const BUSL_HardwareLogCard& c = cards[static_cast<size_t>(s)];
    if (!inputSlot || c.cardType != 1) continue;
    fprintf(fp, "\nInput Card slotID:%d, modeID:0x%x\n", s, c.modelId);
    fprintf(fp, "Input Card Hardware is:%d\n", c.base.Hardware_Version);
    fprintf(fp, "Input Card SN:%s\n", Serial(c.base.Controllor_SN).c_str());
    fprintf(fp, "Input Card version is:%s, brief is:%s\n", Text(c.versions[0].version, sizeof c.versions[0].version).c_str(),
            Text(c.versions[0].brief, sizeof c.versions[0].brief).c_str());
    fprintf(fp, "Input Card internalver, MCU: %s, FPGA: %s\n", version(c, 1).c_str(), version(c, 2).c_str());
  }
  // Output positions are the even slots 20 to 58, the ones the input loop leaves out.
  for (int s = 20; s <= 58; s += 2) {
    const BUSL_HardwareLogCard& c = cards[static_cast<size_t>(s)];
    if (c.cardType != 2) continue;
    fprintf(fp, "\nOutput Card slotID:%d, modeID:0x%x\n", s, c.modelId);
    fprintf(fp, "Output Card Hardware is:%d\n", c.base.Hardware_Version);
    fprintf(fp, "Output Card SN:%s\n", Serial(c.base.Controllor_SN).c_str());
    fprintf(fp, "Output Card version is:%s, brief is:%s\n", Text(c.versions[0].version, sizeof c.versions[0].version).c_str(),
            Text(c.versions[0].brief, sizeof c.versions[0].brief).c_str());
    fprintf(fp, "Output Card internalver, MCU: %s\n", version(c, 1).c_str());
    // Sender cards carry a second FPGA, whose version is in entry 3; for other output cards only
    // entry 2 is printed.
    if (c.sender)
      fprintf(fp, "Output Card internalver, FPGA-A: %s, FPGA_B: %s\n", version(c, 2).c_str(), version(c, 3).c_str());
    else
      fprintf(fp, "Output Card internalver, FPGA:%s\n", version(c, 2).c_str());
  }
  fprintf(fp, "----------------------- Firware log printf end -------------------------------------------------\n");

  fprintf(fp, "\n************************* Temp Reg log printf begin ***********************************************\n");
  for (int s = 0; s < kSlots; ++s) {
    const BUSL_HardwareLogCard& c = cards[static_cast<size_t>(s)];
    // Selects by model id and not by card type, so a card outside the input and output lists, such
    // as one in slot 60, also gets its temperature line.
    if (c.modelId == 0 || c.modelId == kNoCardModel) continue;
    if (c.sender)
      fprintf(fp, "Slot:%d, TempA:%d  TempB:%d\n", s, c.base.FPGA_A_Temperature, c.base.FPGA_B_Temperature);
    else
      fprintf(fp, "Slot:%d, Temp:%d\n", s, c.base.FPGA_A_Temperature);
  }
  fprintf(fp, "-------------------------- Temp Reg log printf end --------------------------------------------------\n");

  fprintf(fp, "\n************************* Subcard log printf begin ***********************************************\n");
  for (int s = 0; s < kSlots; ++s) {
    // Checks only the type, so an output card is dumped whatever its slot number.
    if (cards[static_cast<size_t>(s)].cardType != 2) continue;
    for (const RegBlock& b : kRegBlocks) {
      fprintf(fp, "\nslot_id(%d)-%s:\n", s, b.heading);
      ReadSubcardRegLog(fp, s, b.func, b.channels, b.len);
    }
  }
  fprintf(fp, "------------------------- Subcard log printf end -------------------------------------------------\n");
  // fclose writes out what is still buffered, so a full disk may show only here. It is logged, and
  // the result stays 0.
  if (fclose(fp) != 0) LOG_ERROR("hardware log %s not written whole", file.c_str());
  return 0;
}
