// Back-board manager: the one gateway through which the system reads and writes cards, and
// the keeper of the back plane's status.
//
// Input cards are reached over the "spi" channel (auxFPGA_A); output, sending and multiviewer
// cards and the auxiliary board over "gbit" (auxFPGA_B); the back-board MCU and the fan boards
// over the auxiliary UART. Every card operation takes a pro_subcard_t, turns its function code
// into an address (MIO_SubCardRequest.h), applies the firmware-update gate, substitutes the
// wire model id and hands the request to its channel. Results are the channel's acknowledge
// codes (MIO_AuxFPGAClass.h, MIO_AuxUart.h); requests that cannot be framed (a function code
// without an address, a protocol value above 1, data longer than 65,535 bytes) are refused with
// -1 and nothing is sent.
//
// While a firmware upgrade runs, the plain writes let only the upgrade's codes 83-88 through,
// the other writes, FpgaGlobalUpdate and AllotSubcardSlotID send nothing; blocked writes
// report 0, blocked UART reads 36; reads over the FPGA channels are never blocked.
//
// Threads: card operations run on any caller thread and hold no lock of their own (each
// channel serialises its requests). The query thread is the only writer of the status records
// below; `status_lock` guards them, readers take a copy through the Get... functions (or hold
// the lock). The presence bitmap is MIO_HotPlug's atomic. BackCardVersionDeal is serialised by
// its own mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "BUSL/device/BUSL_BackBoardStatus.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_AuxUart.h"
#include "MIO/MIO_SubCardRequest.h"

// Gate value of a UART read refused while a firmware upgrade runs.
inline constexpr int kUartReadBlocked = 36;

// 1 for the upgrade's own function codes 83-88.
int isFirmwareCommand(uint16_t func_code);

// What the manager asks of the rest of the system; each may be left empty.
struct BUSL_BackBoardHooks {
  std::function<int()> isFirmwareUpdating;              // empty: never updating
  std::function<bool()> isRunning;                      // empty: running
  std::function<void()> sendReportDevice;               // the device active report
  std::function<uint16_t(uint8_t slot)> subcardModelId; // model id of the card in a slot
};

struct BUSL_BackBoardTiming {
  std::chrono::milliseconds queryStep{100};
  std::chrono::milliseconds phyResetGap{1000};  // between the two FPGAs' PHY resets
};

class BUSL_BackBoardManage {
 public:
  BUSL_BackBoardManage() = default;
  // Stops and joins the query thread (tests; the daemon keeps it for ever).
  ~BUSL_BackBoardManage();
  BUSL_BackBoardManage(const BUSL_BackBoardManage&) = delete;
  BUSL_BackBoardManage& operator=(const BUSL_BackBoardManage&) = delete;

  std::unique_ptr<MIO_AuxUart> aux_uart;
  MIO_AuxFPGAClass* auxFPGA_A = nullptr;  // "spi", not owned
  MIO_AuxFPGAClass* auxFPGA_B = nullptr;  // "gbit", not owned
  uint8_t extSignal = 0;
  std::atomic<uint8_t> status{0};  // 1: auxiliary board runs a boot/golden image or is unreadable
  std::thread thread_write;        // the query thread

  mutable std::mutex status_lock;  // guards the records from here to Fan_Status
  BackBoard_baseInfo_t BackBoard_baseInfo{};
  BackBoard_Condition_t BackBoard_Condition{};
  BackBoard_RunStatus_t BackBoard_RunStatus{};
  PHY_LinkStatus_t PHYLinkSta{};
  Ext_Power_Sta_t ExtPower0_Status{}, ExtPower1_Status{};
  FanStatus_t Fancard0_Status[5]{}, Fancard1_Status[5]{};
  uint8_t Fan_Status[10]{};
  std::atomic<uint8_t> flag_read_hpd{0};
  std::atomic<int> fan_input_set_speed{0};
  std::atomic<int> fan_output_set_speed{0};
  BackCard_Version_t BackCardVersion[4]{};  // written by BackCardVersionDeal under its mutex

  BUSL_BackBoardHooks hooks;
  BUSL_BackBoardTiming timing;

  // Start-up: UART channel, the two FPGA channels, FPGA version, PHY reset, feed voltage,
  // query thread.
  void Init();
  void Dispose();
  // Starts the query thread over the channels already set (Init does it).
  void StartQuery();

  uint32_t GetFuncProtocolAddr(uint16_t model_id, int func_code, uint16_t ch_num,
                               uint16_t pack_size, uint16_t pack_num, int e_protocol_type) const;
  int get_protocol_tlv_info(int func_code, uint16_t n_ch_num, st_rw_subcard_t* rw,
                            st_tlv_data_head_t* head) const;

  int WriteInputCard(pro_subcard_t* pro);
  int WriteInputCardGroup(uint8_t group, pro_subcard_t* pro);
  int ReadInputCard(pro_subcard_t* pro);  // low 8 bits
  int WriteOutputCard(pro_subcard_t* pro);
  int WriteOutputCardRetry(pro_subcard_t* pro, int times);
  int WriteOutputCardWithoutAck(pro_subcard_t* pro);
  int WriteOutputCardWithoutAckWait(pro_subcard_t* pro, uint32_t wait_us);
  int WriteOutputCardGroup(uint8_t group, pro_subcard_t* pro);
  int WriteOutputCardForTake(pro_subcard_t* pro);  // low 8 bits
  int ReadOutputCard(pro_subcard_t* pro);          // low 8 bits
  // Explicit address, version 1 whatever the slot's version (also while it is undetermined).
  int ReadOutputCard_FPGA(pro_subcard_t* pro, uint32_t FpgaAddr);  // low 8 bits
  int WriteCard_FPGA(pro_subcard_t* pro, uint32_t FpgaAddr);       // low 8 bits
  int WriteAuxCard(pro_subcard_t* pro);
  int ReadAuxCard(pro_subcard_t* pro);
  int WriteDataToUart(pro_subcard_t* pro);
  int ReadDataFromUart(pro_subcard_t* pro);
  int WriteDataToUartWithTimeout(pro_subcard_t* pro, int wait_ms);
  int ReadDataFromUartWithTimeout(pro_subcard_t* pro, int wait_ms);
  int WriteDataToUartFormer(pro_subcard_t* pro);
  int ReadDataFromUartFormer(pro_subcard_t* pro);
  int FpgaGlobalUpdate();
  int AllotSubcardSlotID();
  void OpendAuxFirmware() {}
  int ConfigAuxFpga() { return 0; }
  // 1 when the card's link PHY is up, 0 when not, -1 without a manager.
  int GetSubcardLinkSta(int in_out, int slot_id) const;

  // Bring-up and versions.
  void ReadAuxFPGAVersion();
  void ResetAuxPHY();
  int ResetAuxFeedVol();
  int BackCardVersionDeal();
  int AuxPowerSet(int type);

  // DMA transfers into output-card memory.
  uint8_t SendDMACfg2Subcard(const DMAData* dma, uint32_t data_width);
  uint8_t SendDMAdata2Subcard(const DMAData* dma, uint32_t data_width);
  uint8_t SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma);

  // Query thread pieces, public for the monitors and tests.
  void QueryStep();  // one step of the rotation (the thread calls it every 100 ms)
  void Execute_read(int code, const uint8_t* data);
  void GetFanStatus(int channel);
  void ConfigFanSpeed(int channel, int speed, int uart_channel);

  // Copies of the status records, each taken whole.
  BackBoard_baseInfo_t GetBaseInfo() const;
  BackBoard_Condition_t GetCondition() const;
  BackBoard_RunStatus_t GetRunStatus() const;
  PHY_LinkStatus_t GetPHYLinkSta() const;
  uint8_t GetFanFault(int fan) const;

  // The step list of the rotation and its counter (tests).
  static constexpr int kCmdList[12] = {0, 2, 4, 2, 4, 1, 2, 4, 2, 4, 1, 3};
  int query_step = 0;
  FuncBackboard_Quert_t Backboard_QuertTable[5] = {
      {BACKBOADR_BASEINFO, 19, 0x7B87, 202, UART_CH_BACKBOARD, 0, 0},
      {BACKBOADR_CONDITION, 6, 0x7B87, 202, UART_CH_BACKBOARD, 0, 0},
      {BACKBOADR_PHYLINK, 13, 0x7B87, 202, UART_CH_BACKBOARD, 0, 0},
      {BACKBOADR_RUNSTATUS, 28, 0x7B88, 203, UART_CH_BACKBOARD, 0, 0},
      {BACKBOADR_HPDSTATUS, 8, 0x7B88, 203, UART_CH_BACKBOARD, 0, 0},
  };

 private:
  bool Updating() const { return hooks.isFirmwareUpdating && hooks.isFirmwareUpdating() != 0; }
  bool Blocked(const pro_subcard_t* pro, bool firmwarePasses) const;
  enum class Send { Write, Read, NoAck, NoAckWait };
  struct FpgaPlan {
    MIO_AuxFPGAClass* channel;
    uint8_t group;
    bool substituteModel = true;
    bool presence = false;
    bool fixedAddr = false;
    uint32_t addr = 0;
    bool forceV1 = false;
    bool forceMcu = false;
    Send send = Send::Write;
    uint32_t wait_us = 0;
  };
  int Fpga(pro_subcard_t* pro, const FpgaPlan& plan);
  int Uart(pro_subcard_t* pro, bool write, int variant, int timeoutMs);
  // 0 to go on; 1 when the card is absent (the operation reports 0 without sending).
  bool Absent(uint8_t slot, uint32_t addr) const;
  void QueryLoop();

  std::mutex version_lock;
  int version_attempts_ = 50;
  int fan_fault_count_[10]{};
  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
};

// A zeroed manager with empty hooks; the owner sets them and calls Init.
std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate();

// The power modules' presence and voltage bytes from the manager's run status, for
// MIO_Cus800Class::runStatus. The manager must outlive the returned function.
std::function<bool(uint8_t dev_id, uint8_t* online, uint8_t* voltage_dv)> BUSL_PowerRunStatusSource(
    BUSL_BackBoardManage* bb);

// Raw version block of auxiliary FPGA B read at start-up (zeros when the read failed).
extern uint8_t gAuxfpgaBVer[11];

// Fan helpers of the module without callers in the daemon.
struct PID {
  int SetPoint = 0;
  double Kp = 0, Ki = 0, Kd = 0, LastError = 0, PrevError = 0, SumError = 0;
};
int PIDCalc(PID* pp, int NextPoint);
struct _temp_dev_t {
  uint16_t temp_id;
  uint16_t temp_det;  // bit 15 sign, bits 0-14 magnitude
};
struct _fancard_condition_t {
  uint16_t fan_speed[4];
  _temp_dev_t fan_temp[4];
};
int max_temp(const _temp_dev_t* a, int n);
int BUSL_getFancardMaxTemp(const _fancard_condition_t* condition);
void BUSL_turnOnFan();
void BUSL_turnOffFan();
