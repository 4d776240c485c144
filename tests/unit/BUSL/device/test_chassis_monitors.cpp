// Chassis monitors against a device manager with fake card links: temperatures and the
// over-temperature state, the fan control, the self-check and upgrade pauses, the USB sticks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_ChassisMonitors.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_HotPlug.h"
#include "platform/Platform.h"
#include "support/FakeBoardLinks.h"
#include "support/FakeChassis.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using test_support::LogCapture;

namespace {

// Address of the plain temperature read. Cards with protocol 2 are read at a different address,
// which the first test checks.
constexpr uint32_t kTempAddr = 0x1D;  // READ_SUB_TEMP

// Builds a whole device manager in a temporary install directory with fakes in place of the card
// links. Tests set temperatures per slot, run monitor cycles by hand, and check the stored state
// and the fan writes.
class ChassisMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<fake::InstallDir>();
    // Taken after the install directory has been made, because the device manager is later given
    // the relative path ./data/Device/.
    dir_ = fs::current_path();
    fs::create_directories(dir_ / "data" / "Device");
    fs::create_directories(dir_ / "board");
    platform::Settings s;
    s.boardRoot = (dir_ / "board").string();
    platform::Configure(s);
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->IsRunning = 1;
    gpVexlarBox = root_.get();
    uart_ = new FakeUart;
    // The factory must be in place before the device manager is created and initialised, so that
    // it gets the fake links instead of real ones.
    BUSL_DeviceManage::BackBoardFactory = [this] {
      auto bb = BUS_BackBoardManageCreate();
      bb->auxFPGA_A = &spi_;
      bb->auxFPGA_B = &gbit_;
      // Ownership of the fake UART moves to the board here, so the factory may run only once per
      // test. uart_ remains a plain view of it.
      bb->aux_uart.reset(uart_);
      return bb;
    };
    // FPGA A and B temperatures per slot, answered to READ_SUB_TEMP and to the protocol-2 read.
    auto answer = [this](const FakeChannel::Call& c, uint8_t* out) {
      // Anything but a four-byte read succeeds with the output left untouched, so only temperature
      // reads get scripted values.
      if (c.kind != FakeChannel::kRead || c.rw.n_len != 4) return 0;
      const int slot = c.rw.n_slot_id;
      if (failing_ == slot) return -2;
      // The answer is two 16-bit values, FPGA A first and then FPGA B.
      uint16_t t[2] = {static_cast<uint16_t>(temps_[slot][0]), static_cast<uint16_t>(temps_[slot][1])};
      memcpy(out, t, 4);
      return 0;
    };
    spi_.card = answer;
    gbit_.card = answer;
    auto dm = BUSL_CreateDeviceManageStruct();
    // Points into root_, which also owns the device manager, so the flag lives as long as its
    // reader.
    dm->peers.running = &root_->IsRunning;
    dm->Init("./data/Device/");
    root_->DeviceManage = std::move(dm);
    dm_ = root_->DeviceManage.get();
  }
  void TearDown() override {
    // The monitor threads use root_, so they are told to stop and joined before it is released.
    root_->StopThreads = true;
    if (root_->status_monitor.joinable()) root_->status_monitor.join();
    if (root_->usb_monitor.joinable()) root_->usb_monitor.join();
    gpVexlarBox = nullptr;
    root_.reset();
    // The factory is static and captures this fixture, so it must not remain set after the test.
    BUSL_DeviceManage::BackBoardFactory = nullptr;
    set_hpd(0);
    platform::Configure(platform::Settings{});
    inst_.reset();
  }

  void Card(int slot, uint16_t model, en_slot_type_t type, e_protocol_type_t protocol, int a, int b) {
    BUSL_SlotManage& rec = dm_->SlotData[slot];
    {
      // The base information is shared with the monitor and guarded by the slot's lock. The block
      // ends before the other fields are set.
      std::lock_guard<std::mutex> g(rec.lock);
      rec.SubCard_BaseInfo.model_id = model;
    }
    rec.card_type = type;
    rec.e_protocol_type = protocol;
    temps_[slot][0] = a;
    temps_[slot][1] = b;
    // Bits accumulate in hpd_, so cards added earlier stay present. The bitmap is published last,
    // when the record and temperatures are complete.
    hpd_ |= 1ULL << slot;
    set_hpd(hpd_);
  }
  BUSL_MonitorEnv Env() {
    BUSL_MonitorEnv env;
    env.dm = dm_;
    // Pauses are noted instead of waited for, so a test can check their length without spending
    // the time.
    env.sleep = [this](int ms) {
      sleeps_.push_back(ms);
      return false;
    };
    return env;
  }
  uint16_t FpgaA(int slot) {
    std::lock_guard<std::mutex> g(dm_->SlotData[slot].lock);
    return dm_->SlotData[slot].SubCard_BaseInfo.FPGA_A_Temperature;
  }
  // The duty bytes of the fan writes so far.
  std::vector<int> FanDuties() {
    std::vector<int> out;
    // A fan write is recognised by its ten data bytes. They all carry the same duty, so the first
    // one stands for the write.
    for (const auto& t : uart_->Transfers())
      if (t.write && t.data.size() == 10) out.push_back(t.data[0]);
    return out;
  }

  std::unique_ptr<fake::InstallDir> inst_;
  fs::path dir_;
  FakeChannel spi_, gbit_;
  FakeUart* uart_ = nullptr;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_DeviceManage* dm_ = nullptr;
  // Indexed by slot number, 0 to 60, with FPGA A in the first column and FPGA B in the second.
  int temps_[61][2] = {};
  int failing_ = -1;
  uint64_t hpd_ = 0;
  std::vector<int> sleeps_;
};

TEST_F(ChassisMonitorTest, CardTemperaturesByCardKind) {
  Card(2, 0x7B00, EN_IN, PROTOCOL_TYPE_VER1, 61, 62);
  Card(20, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 71, 72);
  Card(24, 0x7B46, EN_OUT, PROTOCOL_TYPE_VER2, 81, 82);
  Card(60, 0x7B47, EN_MVR, PROTOCOL_TYPE_VER1, 140, 141);
  Card(22, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 160, 20);  // above 150: not a maximum
  BUSL_StatusMonitor m(Env());
  m.Cycle();
  // Only FPGA A counts towards the maximum: the input card gives 61, not the 62 of its FPGA B.
  EXPECT_EQ(m.max_input, 61u);
  EXPECT_EQ(m.max_output, 81u);  // the multiviewer card does not count
  // The values left out of the maxima, 140 on the multiviewer card and 160 on slot 22, are still
  // stored for their slots.
  for (int slot : {2, 20, 24, 60, 22}) EXPECT_EQ(FpgaA(slot), temps_[slot][0]) << slot;
  std::vector<std::pair<uint32_t, uint16_t>> outputReads;
  for (const auto& c : gbit_.CardCalls()) outputReads.push_back({c.rw.n_slot_id, c.rw.n_len});
  // The protocol-2 card is read through its base information, channel 16.
  bool v2Read = false;
  for (const auto& c : gbit_.CardCalls())
    if (c.rw.n_slot_id == 24) v2Read = c.rw.n_addr != kTempAddr;
  EXPECT_TRUE(v2Read);
  for (const auto& c : spi_.CardCalls()) EXPECT_EQ(c.rw.n_addr, kTempAddr);

  // A failed read keeps the stored value, which still counts; an emptied slot reads 0.
  failing_ = 20;
  // The source now says 99, but the read fails, so the stored 71 stays. It beats the 50 of slot 24
  // and becomes the output maximum.
  temps_[20][0] = 99;
  temps_[24][0] = 50;
  {
    std::lock_guard<std::mutex> g(dm_->SlotData[2].lock);
    // Only the model is removed; the slot's hot-plug bit stays set. An absent model alone must
    // make the temperature read 0.
    dm_->SlotData[2].SubCard_BaseInfo.model_id = kModelNone;
  }
  // A second monitor is used so that the maxima come from this cycle and not from the earlier one.
  BUSL_StatusMonitor fresh(Env());
  fresh.Cycle();
  EXPECT_EQ(FpgaA(20), 71);
  EXPECT_EQ(fresh.max_output, 71u);
  EXPECT_EQ(FpgaA(2), 0);
  EXPECT_EQ(fresh.max_input, 0u);
}

TEST_F(ChassisMonitorTest, OverTemperatureNeedsMoreThanOneBadReading) {
  Card(20, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 60, 60);
  Card(3, 0x7B00, EN_IN, PROTOCOL_TYPE_VER1, 50, 50);
  BUSL_StatusMonitor m(Env());
  LogCapture log;
  for (int i = 0; i < 10; ++i) {
    // One reading of 120 among ten, at the sixth cycle. It must neither change the state nor leave
    // an error in the log.
    temps_[20][0] = i == 5 ? 120 : 60;
    m.Cycle();
  }
  EXPECT_EQ(dm_->temperature_status, 0);
  EXPECT_EQ(log.Count(MIO_LOG_ERROR, "temp erris 1"), 0u) << log.Text();

  // Sustained heat: over temperature once, and back once it has cooled.
  struct Phase {
    // Each phase starts in the state the one before it left, so the order matters. Output cards at
    // 110 and input cards at 90 each trigger the state on their own, and cooling to 60 and 50 ends
    // it.
    int output, input, cycles;
    uint8_t status;
  } phases[] = {{110, 50, 10, 1}, {60, 50, 10, 0}, {60, 90, 10, 1}, {60, 50, 10, 0}};
  for (const Phase& p : phases) {
    log.Clear();
    temps_[20][0] = p.output;
    temps_[3][0] = p.input;
    for (int i = 0; i < p.cycles; ++i) m.Cycle();
    EXPECT_EQ(dm_->temperature_status, p.status) << p.output << "/" << p.input;
    EXPECT_EQ(log.Records().size() > 0, true);
    int enter = 0, leave = 0;
    for (const auto& r : log.Records()) {
      // The entry message goes on with measured values, so only its beginning is compared. The
      // recovery message is fixed and compared whole.
      enter += r.message.rfind("temp erris 1,max output", 0) == 0;
      leave += r.message == "temp err is 0 (recover)";
    }
    // Ten cycles per phase but one message: the log reports the change of state, not each hot
    // cycle.
    EXPECT_EQ(enter, p.status == 1 ? 1 : 0) << p.output << "/" << p.input;
    EXPECT_EQ(leave, p.status == 0 ? 1 : 0) << p.output << "/" << p.input;
  }
}

TEST_F(ChassisMonitorTest, FanSpeedsFollowTheTemperature) {
  // 75 degrees is the set point of the controller, so there is no error to correct and both speeds
  // should hold at 60.
  Card(20, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 75, 75);
  Card(3, 0x7B00, EN_IN, PROTOCOL_TYPE_VER1, 75, 75);
  BUSL_BackBoardManage* bb = dm_->BackBoardData.get();
  bb->fan_input_set_speed = 60;
  bb->fan_output_set_speed = 60;
  BUSL_StatusMonitor m(Env());
  // Drops the writes made during initialisation, so that the five cycles must account for exactly
  // five fan writes.
  uart_->Clear();
  for (int i = 0; i < 5; ++i) m.Cycle();
  EXPECT_EQ(bb->fan_input_set_speed, 60);
  EXPECT_EQ(bb->fan_output_set_speed, 60);
  EXPECT_EQ(FanDuties(), std::vector<int>(5, 60));

  // Hot cards: the speeds rise by at most 20 % a cycle and stay within 30..100 %.
  temps_[20][0] = 110;
  temps_[3][0] = 84;
  int last = 60;
  for (int i = 0; i < 30; ++i) {
    m.Cycle();
    const int now = bb->fan_output_set_speed;
    // While the cards stay hot, the speed may pause but must not fall, and the step limit applies
    // to each single cycle.
    EXPECT_GE(now, last) << i;
    EXPECT_LE(now - last, 20) << i;
    EXPECT_LE(now, 100) << i;
    last = now;
  }
  EXPECT_EQ(last, 100);
  // Cold cards bring them down to 30 % and no lower.
  temps_[20][0] = temps_[3][0] = 20;
  for (int i = 0; i < 40; ++i) m.Cycle();
  EXPECT_EQ(bb->fan_input_set_speed, 30);
  EXPECT_EQ(bb->fan_output_set_speed, 30);
  EXPECT_EQ(FanDuties().back(), 30);
}

TEST_F(ChassisMonitorTest, DuringASelfCheckFansRunAtHalfSpeedAndCardsAreLeftAlone) {
  Card(20, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 110, 60);
  BUSL_StatusMonitor m(Env());
  // A check of nothing (no peers) that waits long enough in its internal test.
  BUSL_SelfCheckPauses quick;
  quick.cpuSample = quick.fanSettle = quick.ioWait = quick.routeSettle = quick.ddrTimeout =
      std::chrono::milliseconds(0);
  // Keeps the check running for 1.5 seconds, long enough to run one monitor cycle in the middle of
  // it. The other pauses are zero so that the test stays short.
  quick.innerWait = std::chrono::milliseconds(1500);
  quick.procStat = quick.procMeminfo = "/nonexistent";
  // Must be set before SelfCheck starts, since the check then runs in the background with these
  // values.
  dm_->SelfCheckData->pauses = quick;
  ASSERT_EQ(dm_->SelfCheck(), 0);
  ASSERT_EQ(dm_->isSelfChecking(), 1);
  gbit_.Clear();
  uart_->Clear();
  // During the check the cycle pauses 1000 ms through the sleep hook and also returns 1000. After
  // the check it returns 5000 and does not call the hook.
  EXPECT_EQ(m.Cycle(), 1000);
  EXPECT_EQ(sleeps_, std::vector<int>{1000});
  EXPECT_TRUE(gbit_.CardCalls().empty());
  EXPECT_EQ(dm_->BackBoardData->fan_input_set_speed, 50);
  EXPECT_EQ(dm_->BackBoardData->fan_output_set_speed, 50);
  EXPECT_EQ(FanDuties(), std::vector<int>{50});
  // Slot 20 stands at 110 degrees, but its temperature is not read during the check, so the state
  // stays normal.
  EXPECT_EQ(dm_->temperature_status, 0);
  // Waits for the end of the check. The cycle after it must read the cards again.
  dm_->SelfCheckData->Join();
  sleeps_.clear();
  EXPECT_EQ(m.Cycle(), 5000);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_FALSE(gbit_.CardCalls().empty());
}

TEST_F(ChassisMonitorTest, FanFaultAndPowerAlarmReachTheStatus) {
  BUSL_BackBoardManage* bb = dm_->BackBoardData.get();
  {
    // Fills the run status directly, under the lock that guards it, instead of sending a block
    // through the UART.
    std::lock_guard<std::mutex> g(bb->status_lock);
    for (int k = 0; k < 10; ++k) bb->BackBoard_RunStatus.Fan_Speed[k] = k == 7 ? 0 : 3000;
    bb->BackBoard_RunStatus.n_power_online_1 = 1;
    bb->BackBoard_RunStatus.n_power_voltage_1 = 131;
  }
  BUSL_StatusMonitor m(Env());
  // Each cycle counts one standstill for fan 7, so the fault appears with the tenth.
  for (int i = 0; i < 9; ++i) m.Cycle();
  EXPECT_EQ(bb->GetFanFault(7), 0) << "nine cycles are not yet a fault";
  m.Cycle();
  EXPECT_EQ(bb->GetFanFault(7), 1);
  EXPECT_EQ(bb->GetFanFault(6), 0);
  // This power module reads pair 1 of the run status, where 131 tenths of a volt become 13.1.
  EXPECT_EQ(dm_->power_ad_da_b->status, 1);
  EXPECT_FLOAT_EQ(dm_->power_ad_da_b->v_out, 13.1f);
}

TEST_F(ChassisMonitorTest, MonitorsPauseWhileAFirmwareUpgradeRuns) {
  Card(20, 0x7B40, EN_OUT, PROTOCOL_TYPE_VER1, 40, 40);
  const fs::path mounts = dir_ / "mounts";
  std::ofstream(mounts) << "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/usb1 vfat rw 0 0\n";
  platform::Settings s;
  s.boardRoot = (dir_ / "board").string();
  // Shortens both monitor periods to 20 ms and redirects /proc/mounts to the test's file.
  platform::Configure(s, R"({"statusMonitorPeriodMs":"20","usbMonitorPeriodMs":"20","/proc/mounts":")" +
                             mounts.string() + "\"}");
  root_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
  // Set before the threads start, otherwise a first cycle could slip through ahead of the pause.
  root_->UpgradeManage->sta = 1;
  gbit_.Clear();
  uart_->Clear();
  root_->status_monitor = std::thread([this] { DeviceStatusMonitor(root_.get()); });
  root_->usb_monitor = std::thread([this] { UsbStatusMonitor(root_.get()); });
  // About 75 periods of 20 ms, ample time for either monitor to show activity if it ignored the
  // upgrade.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(gbit_.CardCalls().empty());
  EXPECT_TRUE(FanDuties().empty());
  EXPECT_EQ(dm_->usbIntfSta[0].sta, 0);

  root_->UpgradeManage->sta = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits until both monitors have left a trace, a fan write and a reported stick, or until five
  // seconds have passed.
  while ((FanDuties().empty() || dm_->usbIntfSta[0].sta == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(gbit_.CardCalls().empty());
  EXPECT_FALSE(FanDuties().empty());
  EXPECT_EQ(dm_->usbIntfSta[0].sta, 1);
}

TEST_F(ChassisMonitorTest, UsbSticksAreReportedByTheirMountPoints) {
  const fs::path mounts = dir_ / "mounts";
  BUSL_UsbMonitor m(dm_, mounts.string());
  // Steps build on each other: changed tells whether the table altered the stored state. In the
  // fifth row /mnt/usb1 is the device and not the mount point, so it must not count as a stick.
  struct Step {
    const char* table;
    bool changed;
    uint8_t usb1, usb2;
  } steps[] = {
      {"/dev/sda1 / ext4 rw 0 0\n", true, 0, 0},  // the first look stores the ids
      {"/dev/sda1 / ext4 rw 0 0\n", false, 0, 0},
      {"/dev/sdb1 /mnt/usb2 vfat rw 0 0\n", true, 0, 1},
      {"/dev/sdb1 /mnt/usb2 vfat rw 0 0\n", false, 0, 1},
      {"/mnt/usb1 /media/x vfat rw 0 0\n/dev/sdb1 /mnt/usb2 vfat rw 0 0\n", false, 0, 1},
      {"/dev/sdc1 /mnt/usb1 vfat rw 0 0\n/dev/sdb1 /mnt/usb2 vfat rw 0 0\n", true, 1, 1},
      {"", true, 0, 0},
  };
  for (const Step& s : steps) {
    // The temporary stream is closed at the end of this statement, so the table is completely on
    // disk before Cycle reads it.
    std::ofstream(mounts, std::ios::trunc) << s.table;
    EXPECT_EQ(m.Cycle(), s.changed) << s.table;
    EXPECT_EQ(dm_->usbIntfSta[0].sta, s.usb1) << s.table;
    EXPECT_EQ(dm_->usbIntfSta[1].sta, s.usb2) << s.table;
    // The id of the second stick is stored by the first cycle and stays 1 whether or not a stick
    // is mounted.
    EXPECT_EQ(dm_->usbIntfSta[1].id, 1);
  }
}

TEST(ChassisMonitorMath, PidStepTrimmedMeansAndClamps) {
  BUSL_PIP pid;
  // The raw result of -29 is limited to -20, the largest change allowed in one step.
  PIPTempAlgorithm(&pid, 85);  // 10 above the set point: 2.5*-10 + 0.3*-10 + 0.1*-10 = -29
  EXPECT_FLOAT_EQ(pid.pid_out, -20.0f);
  EXPECT_EQ(pid.error_pre, -10);
  // The proportional part acts on the change of the error, which is 0 now. error_pre holds the
  // previous error and error_last the one before it, giving -10 - 2*(-10) + 0 = 10 and so -3 + 1 =
  // -2.
  PIPTempAlgorithm(&pid, 85);  // 0.3*-10 + 0.1*(-10 + 0 + 20) = -2
  EXPECT_FLOAT_EQ(pid.pid_out, -2.0f);
  EXPECT_EQ(pid.error_last, -10);
  const uint8_t t[10] = {60, 60, 60, 60, 120, 60, 60, 60, 60, 60};
  // A plain mean would be 66. Leaving out the highest and the lowest value gives 480 / 8 = 60.
  EXPECT_EQ(temp_handle(t, 10), 60);
  const uint8_t hot[4] = {250, 250, 250, 10};  // sums past 8 bits
  // Without one 250 and the 10, the rest sums to 500, which does not fit in 8 bits, and 500 / 2 =
  // 250.
  EXPECT_EQ(temp_handle(hot, 4), 250);
  const int v[3] = {30, 100, 55};
  // With three values, dropping the largest and the smallest leaves just the middle one.
  EXPECT_EQ(pid_handle(v, 3), 55);
  for (auto [in, out] : {std::pair{10, 30}, {30, 30}, {64, 64}, {100, 100}, {180, 100}, {-5, 30}}) {
    int x = in;
    // Limits the value in place to 30 to 100. Both limits themselves pass unchanged, and a
    // negative input ends at 30.
    MaxMinHandle(&x);
    EXPECT_EQ(x, out) << in;
  }
}

TEST(ChassisMonitorMath, FreeSpaceOfTheRootFileSystem) {
  ASSERT_TRUE(BUSL_MeasureDeviceMemory());
  struct statvfs st {};
  ASSERT_EQ(statvfs("/", &st), 0);
  // Free blocks available to ordinary users times the fragment size, in units of 1024 * 1024
  // bytes.
  const double mb = static_cast<double>(st.f_bavail) * st.f_frsize / (1024.0 * 1024.0);
  // The two measurements are taken at different moments and other processes may write in between,
  // hence the wide tolerance.
  EXPECT_NEAR(BUSL_GetDeviceMemory(), mb, 64.0);
}

}  // namespace
