// Device backup relations: the default file, ids given and reused, refused updates and
// cancels that leave the file as it was, which input a relation shows, and inputs that go
// away taking every relation that names them.
#include <gtest/gtest.h>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputBackup.h"
#include "support/FakeChassis.h"

namespace {

// The tests send JSON requests to a device manager and compare its relation file as exact text, so
// entry order and key order count as well as values. The fixture gives slot 0 four interface
// records, whose iSignal the tests set, and then restores the configuration, which writes the
// default file. Updates and cancels go through the manager, while Show asks which input a relation
// currently presents.
MIO_JSONPtr J(const std::string& text) { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }

class BackupRelations : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_.path = "./data/Device/";
    for (int j = 0; j < 4; ++j)
      dm_.SlotData[0].IntefaceData[static_cast<size_t>(j)].BaseData = DAT_DataClassCreateSimple(
          "./node/deviceInterface.json", ("./data/Device/deviceSlot0deviceInterface" + std::to_string(j) + ".json").c_str());
    restore_inputbackup_config(&dm_);
  }
  void SetSignal(int input, int s) {
    dm_.SlotData[0].IntefaceData[static_cast<size_t>(input)].BaseData->SetInt("iSignal", s);
  }
  static std::string File() { return fake::InstallDir::Read("./data/Device/deviceInputBackList.json"); }
  // Returns the shown input on success and the error code otherwise; errors are negative, so the
  // two cannot be confused.
  std::pair<int, int> Show(int input) {
    int actual = -1, signal = 0;
    const int r = dm_.get_valid_inputbackup_relation(input, &actual, &signal);
    return {r == 0 ? actual : r, signal};
  }

  // Declared before dm_, so the install folder exists before the manager and is removed after it.
  fake::InstallDir dir_;
  BUSL_DeviceManage dm_;
};

TEST_F(BackupRelations, IdsAreGivenReusedAndKeptOverARestart) {
  EXPECT_EQ(File(), R"({"deviceId":0,"enable":0,"type":0,"backupList":[]})");
  // A missing id and an id of -1 both ask for a new one; the two entries get 0 and 1.
  ASSERT_EQ(dm_.update_device_inputbackup_relation(
                J(R"([{"inputId":0,"backupId":1,"createTime":"2026-12-31 23:59"},{"id":-1,"inputId":2,"backupId":3}])").get()),
            0);
  ASSERT_EQ(dm_.cancel_device_inputbackup_relation(J(R"([{"id":0}])").get()), 0);
  // Id 0 was just freed, so this relation takes it and is appended. The update of id 1 below
  // replaces that entry in place, which is why id 1 comes first in the file.
  ASSERT_EQ(dm_.update_device_inputbackup_relation(J(R"([{"inputId":0,"backupId":2}])").get()), 0);
  ASSERT_EQ(dm_.update_device_inputbackup_relation(J(R"([{"id":1,"inputId":3,"backupId":1}])").get()), 0);
  EXPECT_EQ(File(),
            R"({"deviceId":0,"enable":0,"type":0,"backupList":[{"id":1,"inputId":3,"backupId":1},{"inputId":0,"backupId":2,"id":0}]})");
  BUSL_DeviceManage again;
  again.path = "./data/Device/";
  restore_inputbackup_config(&again);
  // Ids 0 and 1 are read back from the file as taken, so 2 is the lowest free one.
  EXPECT_EQ(func_get_idle_inputbackup_relation_id(&again), 2);
}

TEST_F(BackupRelations, RefusedChangesLeaveTheFile) {
  ASSERT_EQ(dm_.update_device_inputbackup_relation(J(R"([{"inputId":0,"backupId":1}])").get()), 0);
  const std::string before = File();
  // Well-typed but unacceptable values give -2: numbers out of range, an input backing itself, an
  // id no relation holds. In the last request the first entry is good, yet the bad second one
  // refuses both.
  for (const char* bad : {R"([{"inputId":0,"backupId":160}])", R"([{"inputId":256,"backupId":1}])",
                          R"([{"inputId":2,"backupId":2}])", R"([{"id":7,"inputId":2,"backupId":3}])",
                          R"([{"id":300,"inputId":2,"backupId":3}])", R"([{"inputId":2,"backupId":3},{"inputId":-1,"backupId":3}])"})
    EXPECT_EQ(dm_.update_device_inputbackup_relation(J(bad).get()), -2) << bad;
  // Wrong JSON types give -1 instead, even where the quoted number itself would be valid.
  for (const char* bad : {R"([{"inputId":"2","backupId":3}])", R"([{"id":"0","inputId":2,"backupId":3}])", "[5]"})
    EXPECT_EQ(dm_.update_device_inputbackup_relation(J(bad).get()), -1) << bad;
  // Ids outside the table, 255 included, and ids no relation holds.
  for (const char* bad : {R"([{"id":-1}])", R"([{"id":255}])", R"([{"id":256}])", R"([{"id":4}])", R"([{"id":0},{"id":4}])"})
    EXPECT_EQ(dm_.cancel_device_inputbackup_relation(J(bad).get()), -2) << bad;
  EXPECT_EQ(dm_.cancel_device_inputbackup_relation(J(R"([{"id":"0"}])").get()), -1);
  EXPECT_EQ(dm_.device_inputbackup_mode_config(J(R"({"enable":2})").get()), -2);
  EXPECT_EQ(File(), before);
}

TEST_F(BackupRelations, TheShownInputFollowsTheSignals) {
  ASSERT_EQ(dm_.update_device_inputbackup_relation(J(R"([{"inputId":0,"backupId":1}])").get()), 0);
  // With type 1 the main input is shown unless only the backup has a signal: asking for 1 with
  // both signals gives 0. With type 0 the asked input stays while it has a signal, or when neither
  // has: asking for 1 with only 0 signalled gives 0. The status is 90 when the shown input has a
  // signal, otherwise 0.
  const struct {
    int type, mainSig, backSig, asked, shown, status;
  } cases[] = {
      {1, 1, 1, 1, 0, 90}, {1, 0, 1, 0, 1, 90}, {1, 0, 0, 1, 0, 0},  //
      {0, 1, 1, 1, 1, 90}, {0, 1, 0, 1, 0, 90}, {0, 0, 0, 1, 1, 0}, {0, 1, 1, 0, 0, 90},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dm_.device_inputbackup_mode_config(J("{\"type\":" + std::to_string(c.type) + "}").get()), 0);
    SetSignal(0, c.mainSig);
    SetSignal(1, c.backSig);
    EXPECT_EQ(Show(c.asked), std::make_pair(c.shown, c.status)) << c.type << c.mainSig << c.backSig << c.asked;
  }
  // Input 2 is valid but in no relation; 160 is outside the input range.
  EXPECT_EQ(Show(2).first, -2);
  EXPECT_EQ(Show(160).first, -1);
}

TEST_F(BackupRelations, AGoneInputTakesEveryRelationNamingIt) {
  ASSERT_EQ(dm_.update_device_inputbackup_relation(
                J(R"([{"inputId":0,"backupId":1},{"inputId":2,"backupId":0},{"inputId":2,"backupId":3}])").get()),
            0);
  EXPECT_EQ(dm_.check_inputcard_offline_inputbackup(255, 0), -1);  // backup off
  ASSERT_EQ(dm_.device_inputbackup_mode_config(J(R"({"enable":1})").get()), 0);
  EXPECT_EQ(dm_.check_inputcard_offline_inputbackup(255, 255), -1);
  // Input 0 is the main of relation 0 and the backup of relation 1, so both go and only id 2
  // stays.
  EXPECT_EQ(dm_.check_inputcard_offline_inputbackup(255, 0), 0);
  EXPECT_EQ(File(), R"({"deviceId":0,"enable":1,"type":0,"backupList":[{"inputId":2,"backupId":3,"id":2}]})");
  EXPECT_EQ(func_get_idle_inputbackup_relation_id(&dm_), 0);
  // The same call now gives 1, so asking for an idle id also reserves it.
  EXPECT_EQ(func_get_idle_inputbackup_relation_id(&dm_), 1);
}

}  // namespace
