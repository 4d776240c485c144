// Chassis self-check: tests the control board, the auxiliary board, every card, the crosspoint,
// the fans, the serial lanes between cards, the DDR memories, the temperatures, the cards'
// internal checks and their I/O lines, and keeps one pass/fail byte per item.
//
// Threads: SelfCheck starts one worker thread; the result record is written by it alone, byte
// by byte (each byte final once written), while command threads read it. SelfCheck and
// isSelfChecking may be called from any thread. The card accesses go through the channels'
// own locks beside the normal card traffic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_SubCardRequest.h"

// State bytes: 0 pass, 1 fail, 255 untested.
constexpr uint8_t kCheckPass = 0;
constexpr uint8_t kCheckFail = 1;
constexpr uint8_t kCheckUntested = 255;

struct SelfCheckMainCtrl_t {
  uint8_t runstate, memery, cpu, emmc, voltage;
};

struct SelfCheckFan_t {
  uint8_t fan_pos, status;
};

struct SelfCheckSubCard_t {
  uint8_t slotId;
  uint8_t CardType;  // 0 input, 1 output, 2 multiviewer, 3 auxiliary board, 4 back-board MCU
  uint8_t communication[4];
  uint8_t valtage;
  uint8_t flash[2];
  uint8_t clockChip[4];
  uint8_t intfChip[4];
  uint8_t mcuWithFpga[2];
  uint8_t ddrTemp[2];
  uint8_t ddrState[3];
  uint8_t intfSerdes[16];
  uint8_t innerSerdes[4];
  uint8_t mvrSerdes;
  uint8_t cpu, memory;
  uint8_t tca9555[11];
  uint8_t tca9548[2];
  uint8_t IO[10];
};

constexpr int kSelfCheckSlots = 61;

struct SelfCheckResult_t {
  uint8_t processState;  // 1 while a self-check runs
  SelfCheckMainCtrl_t mainCtrl;
  SelfCheckFan_t fan[10];
  uint8_t crossPoint;
  uint8_t inputMvrSerdes;
  SelfCheckSubCard_t aux;
  SelfCheckSubCard_t subCard[kSelfCheckSlots];
  SelfCheckSubCard_t back_mcu;
  uint8_t subCardNum;
};

// Check kinds, indexing gReportNode.
enum SelfCheckNode_t : uint8_t {
  NODE_CTRL_CARD, NODE_INPUT_CARD, NODE_OUTPUT_CARD, NODE_SENDER, NODE_MVR, NODE_BACK,
  NODE_RUNSTATE, NODE_CPU, NODE_MEMORY, NODE_EMMC, NODE_AUX_IN_COMMUNICATION,
  NODE_AUX_OUT_COMMUNICATION, NODE_CP, NODE_AUX_VOLTAGE, NODE_INPUT_MVR_SERDES,
  NODE_OUTPUT_MVR_SERDES, NODE_CP_SERDES, NODE_INNER_SERDES, NODE_VOLTAGE, NODE_AUX_TEMPER,
  NODE_COMMUNICATION, NODE_FLASH, NODE_CLOCK_CHIP, NODE_INTERFACE_CHIP, NODE_DDR, NODE_FAN,
  NODE_MCUTOFPGA, NODE_FPGA_TEMPER, NODE_TCA9555, NODE_TCA9548, NODE_IO, NODE_NUM
};

struct SelfCheckReportNode_t {
  uint8_t type;
  uint16_t code;
};
extern const SelfCheckReportNode_t gReportNode[NODE_NUM];

// The kind's report code plus index; 0 for a kind not in the table.
uint16_t FindReportNodeCode(int kind, int index);

enum SelfCheckSwitchType_t : uint8_t { SWITCH_IN, SWITCH_OUT, SWITCH_SENDER, SWITCH_MVR, SWITCH_AUX };
struct SelfCheckSwitch_t {
  uint8_t type;
  uint8_t switch_num;
  uint32_t reg[2];
};
const SelfCheckSwitch_t* FindSwitchRegByType(int type);

enum SerdesType_t : uint16_t {
  SERDES_INPUT_MVR, SERDES_INTPUT_LANE, SERDES_OUTPUT_LANE, SERDES_MVR, SERDES_SENDER_INNER_LANE,
  SERDES_SENDER_NET20_MVR
};
constexpr uint32_t kNoSerdesReg = 0xFFFFFFFF;
struct SerdesCheckReg_t {
  uint16_t type;
  uint32_t send_addr, send_step;
  uint32_t recv_addr, recv_step;
  uint32_t reset_addr, reset_step;
  uint32_t state_addr, state_step;
  uint32_t force_err, force_step;
};
const SerdesCheckReg_t* FindSerdesRegByType(int type);

constexpr uint8_t AUX160T_CP = 20;  // the auxiliary board's position in the channel table
struct MVRSerdesChannel_t {
  uint8_t type;
  uint8_t ch;
};
// The multiviewer receive channel of an output position (0-19) or the auxiliary board; 0 for
// any other.
uint8_t FindMVRSerdesCh(int type);

enum DDRType_t : uint8_t { DDR_IN, DDR_OUT, DDR_SENDER, DDR_MVR, DDR_AUX };
struct DDRCheckReg_t {
  uint8_t type;
  uint8_t ddr_num;
  uint32_t check_start[3];
  uint32_t check_status[3];
  uint32_t check_err[3];
};
const DDRCheckReg_t* FindDDRRegByType(int type);

// Item kinds of a card-internal result block.
enum SubInnerItem_t : uint8_t {
  SUB_INTF_CHIP, SUB_CLOCK_CHIP, SUB_VOLTAGE, SUB_STORE_CHIP, SUB_FPGA_DDR, SUB_FPGA_TEMP,
  SUB_CPU, SUB_MEMORY, SUB_TCA9555, SUB_TCA9548
};
// Stores a card-internal result block {n, n x {kind, index, value}} of len bytes into card:
// 0 when complete, 1 on a data error (items before it stay stored).
int SubCardInnerResultHandle(const uint8_t* data, size_t len, SelfCheckSubCard_t* card);

// A raw FPGA temperature reading in whole degrees Celsius.
int SelfCheckFpgaTemperature(uint16_t raw);

// The self-check's view of a slot.
struct BUSL_SelfCheckCard {
  int cardType = 0;          // as the slot record: 1 input, 2 output (and sending), 4 multiviewer
  uint16_t modelId = 0x7501;
  e_protocol_type_t protocol = PROTOCOL_TYPE_VER1;
  bool sender = false;       // a sending card (0x7B46, 0x7B48, 0x7B4A)
};

struct BUSL_SelfCheckPower {
  bool online = false;
  float volts = 0;
};

// What the self-check takes from its neighbours, handed by the owner. Every member may be
// empty: the checks that need it then record 255 (untested), or nothing happens.
struct BUSL_SelfCheckPeers {
  std::function<MIO_AuxFPGAClass*()> auxA;  // input cards, auxiliary FPGA A
  std::function<MIO_AuxFPGAClass*()> auxB;  // output and multiviewer cards, FPGA B
  std::function<BUSL_SelfCheckCard(int slot)> card;
  std::function<int()> globalUpdate;
  // 1 switched, 0 already in place (or refused).
  std::function<int(int in_slot, int in_ch, int out_slot, int scaler)> crossSwitch;
  std::function<int(uint16_t len, uint8_t* data)> mcuStart;
  std::function<int(uint16_t len, uint8_t* data)> mcuRead;
  std::function<uint8_t(int fan)> fanStatus;
  std::function<BUSL_SelfCheckPower(int monitor)> power;  // monitors 0-3 (a-d)
  // Non-zero while a firmware upgrade runs.
  std::function<int()> firmwareUpdating;
  // Applies every screen's parameters to the cards again.
  std::function<void()> reapplyScreens;
  // Runs a tool with its argument list, as executeCMD.
  std::function<int(const std::vector<std::string>& argv, std::string* result)> run;
};

// The fixed waits and the files read; tests shorten them.
struct BUSL_SelfCheckPauses {
  std::chrono::milliseconds cpuSample{1000};
  std::chrono::milliseconds fanSettle{3000};
  std::chrono::milliseconds innerWait{10000};
  std::chrono::milliseconds ioWait{5000};
  std::chrono::milliseconds routeSettle{1000};
  std::chrono::milliseconds ddrTimeout{5000};
  std::chrono::milliseconds pollStep{10};
  std::chrono::microseconds laneWait{1000};      // after a receiver test mode, output cards
  std::chrono::microseconds laneWaitShort{100};  // sending and multiviewer cards
  std::chrono::milliseconds mvrTxSettle{10};
  std::string procStat;     // the installation's /proc/stat unless set
  std::string procMeminfo;  // the installation's /proc/meminfo unless set
};

class BUSL_DeviceSelfCheck {
 public:
  BUSL_DeviceSelfCheck();
  // Waits for a running check to end.
  ~BUSL_DeviceSelfCheck();
  BUSL_DeviceSelfCheck(const BUSL_DeviceSelfCheck&) = delete;
  BUSL_DeviceSelfCheck& operator=(const BUSL_DeviceSelfCheck&) = delete;

  BUSL_SelfCheckPeers peers;    // set before the first SelfCheck
  BUSL_SelfCheckPauses pauses;  // set before the first SelfCheck
  SelfCheckResult_t SelfCheckResult;

  static constexpr int kBusy = 2;          // a check already runs
  static constexpr int kUpgrading = 3;     // a firmware upgrade runs
  // Resets the result record and starts the check thread: 0 started; kBusy while a check
  // runs and kUpgrading during a firmware upgrade, the record left as it is.
  int SelfCheck();
  // 1 while a check runs.
  int isSelfChecking() const;
  // Fills the record with 255 and marks a check running.
  void selfCheckInit();
  // Waits until the running check (if any) has ended; for tests and the destructor.
  void Join();

  // The steps, run in order by the thread; public so that they can be tried one by one.
  void OpenAllCardCheckSwitch();
  uint8_t MainCtrlCheckCPU();
  uint8_t MainCtrlCheckEMMC();
  uint8_t MainCtrlCheckMemory();
  uint8_t MainCtrlCheckRunState();
  uint8_t MainCtrlCheckVoltage();
  void SelfCheckAuxCommunication();
  void SelfCheckSubCommunication();
  void SelfCheckCrossPoint();
  void InputLaneSerdesTest();
  void OutputLaneSerdesTest();
  void InputMvrSerdesTest();
  void OutputMvrSerdesTest();
  void SenderSerdesTest();
  void DDRTest();
  void DDRTempTest();
  void SubCardInnerTest();
  void SelfCheckFan();
  void SubCardIOTest();

 private:
  void thread_SelfCheckFunc();
  BUSL_SelfCheckCard Card(int slot) const;
  MIO_AuxFPGAClass* ChannelOf(int cardType) const;
  MIO_AuxFPGAClass* A() const;
  MIO_AuxFPGAClass* B() const;
  bool Passed(int slot) const;  // the card answered the communication test
  // One card transfer at an explicit address (flag 1, the slot's protocol).
  int CardWrite(int slot, uint32_t addr, const uint8_t* data, uint16_t len);
  int CardWriteByte(int slot, uint32_t addr, uint8_t v) { return CardWrite(slot, addr, &v, 1); }
  int CardRead(int slot, uint32_t addr, uint8_t* data, uint16_t len);
  // The same with a function's data head.
  int CardFuncWrite(int slot, int func, uint16_t ch, uint32_t addr, const uint8_t* data,
                    uint16_t len, int tries);
  int CardFuncRead(int slot, int func, uint16_t ch, uint32_t addr, uint8_t* data, uint16_t len,
                   int tries);
  int LaneWrite(int slot, uint32_t addr, uint8_t v, uint8_t flag, e_protocol_type_t protocol);
  int LaneRead(int slot, uint32_t addr, uint8_t* v, uint8_t flag, e_protocol_type_t protocol);
  void GlobalUpdate();
  void OutputLaneSendDataSet(int slot, int mode, int lane);
  void InputLaneSendDataSet(int slot, int mode, int lane);
  void AuxMvrSendDataSet(int mode);
  void LaneRecvTest(int slot, int row, int lanes, int firstLane, uint8_t flag,
                    e_protocol_type_t protocol, std::chrono::microseconds wait);
  void LaneRecvNormal(int slot, int row, int lanes, int firstLane, uint8_t flag,
                      e_protocol_type_t protocol);
  uint8_t LaneState(int slot, int row, int lane, uint8_t flag, e_protocol_type_t protocol,
                    uint8_t initial, bool* readFailed);
  void MvrLaneTest(int sourceSlot, uint8_t channel, uint8_t* verdict, const char* name);
  int CardDDR(int slot, const DDRCheckReg_t& row, int j);
  bool WaitNonZero(const std::function<int(uint8_t*)>& read, const char* failLog, int slot);
  void Sleep(std::chrono::microseconds d) const;
  int Run(const std::vector<std::string>& argv, std::string* result) const;

  std::atomic<bool> running_{false};
  std::mutex thread_mutex_;
  std::thread thread_;
};

std::unique_ptr<BUSL_DeviceSelfCheck> BUSL_CreateDeviceSelfCheck();

// Runs a tool with its argument list (never through a shell) and puts its standard output in
// result: 0 once the tool has run, whatever its exit status; 1 when it could not be started,
// was killed or ran past its time limit.
int executeCMD(const std::vector<std::string>& argv, std::string* result);
