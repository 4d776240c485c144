// Prints the daemon's constant card tables as text lines, for the emulated chassis's tests to
// compare with their own copies:
//
//   func CODE ADDR STEP FLAG ADDR2        each row of the function address table, in its order
//   addr CODE CHANNEL V1 V2               the address GetFuncProtocolAddr gives in each version
//   slot SLOT INPUT-POSITION OUTPUT-POSITION   crosspoint lane-table positions (-1 none)
//   ctrl|aux|mvr PORT...                  fixed lanes of the control card, aux board, multiviewer
//   in POSITION PORT x 8                  lanes of an input-card position (chip 0, then chip 1)
//   out POSITION PORT x 16                lanes of an output-card position
//
// Numbers in decimal except addresses and steps (hex).
#include <cinttypes>
#include <cstdio>

#include "MIO/MIO_CrossPointChip.h"
#include "MIO/MIO_SubCardRequest.h"

namespace {

void DumpFunctions() {
  for (const FuncAddrMatch_t& row : FuncAddrMacthTable)
    std::printf("func %d 0x%" PRIX32 " 0x%" PRIX32 " %u 0x%" PRIX32 "\n", row.func_model,
                row.func_addr, row.addr_step, row.func_flag, row.n_addr_ver2);
  // Codes one past the last, channels that show whether the step is applied.
  for (int code = 0; code <= FUNC_MODEL_TOTAL_NUM + 1; ++code) {
    for (uint16_t ch : {0, 1, 7}) {
      std::printf("addr %d %u 0x%" PRIX32 " 0x%" PRIX32 "\n", code, ch,
                  GetFuncProtocolAddr(0x7B40, code, ch, 0, 0, PROTOCOL_TYPE_VER1),
                  GetFuncProtocolAddr(0x7B40, code, ch, 0, 0, PROTOCOL_TYPE_VER2));
    }
  }
}

void DumpLanes() {
  for (int slot = 0; slot <= 63; ++slot)
    std::printf("slot %d %d %d\n", slot, SerdesInputPosition(slot), SerdesOutputPosition(slot));
  const DeviceSerdesInfo& t = SerdesDevice;
  std::printf("ctrl %u %u %u\n", t.SerdesCtrlCard.dst0, t.SerdesCtrlCard.dst1,
              t.SerdesCtrlCard.dst2);
  std::printf("aux %u\n", t.SerdesAuxCard.dst0);
  std::printf("mvr %u\n", t.SerdesMvrCard.dst0);
  for (int p = 0; p < 40; ++p) {
    const InputCardSerdes& c = t.SerdesInputCard[p];
    std::printf("in %d %u %u %u %u %u %u %u %u\n", p, c.src0, c.src1, c.src2, c.src3, c.src4,
                c.src5, c.src6, c.src7);
  }
  for (int p = 0; p < 20; ++p) {
    std::printf("out %d", p);
    for (uint8_t port : t.SerdesOutputCard[p].dst) std::printf(" %u", port);
    std::printf("\n");
  }
}

}  // namespace

int main() {
  DumpFunctions();
  DumpLanes();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
