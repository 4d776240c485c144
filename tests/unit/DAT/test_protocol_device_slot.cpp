// The interface lists of the slot read and the overview for the card models that show their
// interfaces as connector pairs or in part, through the dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "support/DeviceManageFixture.h"

namespace {

int Rate() { return 100; }
bool NotUpgrading() { return false; }

// One number for three uses: the index into SlotData, the slot argument of the read, and the
// position in the overview's slotList.
constexpr int kSlot = 7;

// Stored by Card as interfaceType, functionType and iSignal; the interfaceId is the position in
// the list.
struct Intf {
  int type, ft, sig;
};

class SlotInterfaceLists : public DeviceManageFixture {
 protected:
  void SetUp() override {
    DeviceManageFixture::SetUp();
    // The device must exist before a command runs, as Card writes into its slot records. dm_ is a
    // bare pointer that this class does not free.
    dm_ = MakeDevice();
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    DAT_SetGateSources(Rate, NotUpgrading);
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    DeviceManageFixture::TearDown();
  }

  // Fills the slot record directly, under its lock, and stores the model in both places that hold
  // it. Interfaces past the end of the list are not reset, so a shorter card set after a longer
  // one would keep old entries. The cases below start with one interface and then go on with four.
  void Card(uint16_t model, const std::vector<Intf>& intfs) {
    BUSL_SlotManage& rec = dm_->SlotData[kSlot];
    std::lock_guard<std::mutex> g(rec.lock);
    rec.SubCard_BaseInfo.model_id = model;
    rec.SlotData->SetInt("cardType", EN_IN);
    rec.SlotData->SetInt("modelId", model);
    for (size_t j = 0; j < intfs.size(); ++j) {
      auto& d = rec.IntefaceData[j].BaseData;
      d->SetInt("interfaceId", static_cast<int>(j));
      d->SetInt("interfaceType", intfs[j].type);
      d->SetInt("functionType", intfs[j].ft);
      d->SetInt("iSignal", intfs[j].sig);
    }
  }

  // (interfaceId, interfaceType, functionType, iSignal) of each entry, from the slot read or
  // from the overview's entry of the slot. Entries made for connectors carry "isUsed" in the
  // overview only; whole records carry their own.
  std::vector<std::vector<int>> Entries(bool overview, bool connectors) {
    // One MiB, so that the overview with its whole slot list does not fail for lack of room.
    std::vector<char> buf(1 << 20, '\0');
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, 1, 1, overview ? 0x00 : 0x02, buf.data(), 0,
                           static_cast<uint32_t>(buf.size()));
    // Selects the slot for the slot read. For the overview the slot is picked out of the reply
    // instead, by its position in slotList.
    record.App4th.AproArg2 = kSlot;
    EXPECT_EQ(CommonClassProcess(&record), 1);
    EXPECT_EQ(record.Ack, 0);
    // The reply is parsed from a copy cut to its length. The pointers taken from it below are
    // borrowed and stay valid only while "reply" lives.
    MIO_JSONPtr reply(MIO_JSON_Parse(std::string(record.App4th.apro_data, record.AproDataLen).c_str()));
    const MIO_JSON* o = MIO_JSON_GetArrayItem(reply.get(), 0);
    if (overview) o = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(o, "slotList"), kSlot);
    std::vector<std::vector<int>> out;
    const MIO_JSON* list = MIO_JSON_GetObjectItem(o, "interfaces");
    // A missing list gives the same empty result as an empty one, so a case that expects {} does
    // not tell the two apart.
    for (const MIO_JSON* e = list ? list->child : nullptr; e; e = e->next) {
      out.push_back({MIO_JSON_GetObjectItemInt(e, "interfaceId"), MIO_JSON_GetObjectItemInt(e, "interfaceType"),
                     MIO_JSON_GetObjectItemInt(e, "functionType"), MIO_JSON_GetObjectItemInt(e, "iSignal")});
      if (connectors) {
        EXPECT_EQ(MIO_JSON_HasKey(e, "isUsed") != 0, overview);
      }
    }
    return out;
  }

  // The first element is copied because the parsed reply is freed on return.
  MIO_JSONPtr Overview() {
    std::vector<char> buf(1 << 20, '\0');
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, 1, 1, 0x00, buf.data(), 0, static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(CommonClassProcess(&record), 1);
    MIO_JSONPtr reply(MIO_JSON_Parse(std::string(record.App4th.apro_data, record.AproDataLen).c_str()));
    return MIO_JSONPtr(MIO_JSON_Copy(MIO_JSON_GetArrayItem(reply.get(), 0)));
  }

  BUSL_DeviceManage* dm_ = nullptr;
};

TEST_F(SlotInterfaceLists, OverviewStatusIsTheControlPortsLink) {
  // Writes the link state where Linux shows it, /sys/class/net/<port>/carrier, but below the
  // test's board folder, so the machine's own ports play no part.
  auto carrier = [this](const std::string& port, const char* text) {
    const auto file = dir_ / "board" / "sys" / "class" / "net" / port / "carrier";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(Overview().get(), "status"), 0);  // no file
  carrier("eth1", "1\n");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(Overview().get(), "status"), 1);
  carrier("eth1", "0\n");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(Overview().get(), "status"), 0);
  // Another control port: its own link state.
  platform::Settings s;
  // The new settings replace the old ones, so the board folder has to be given again. eth1 still
  // reads 0 at this point, so a status of 1 can only come from veth7.
  s.boardRoot = (dir_ / "board").string();
  platform::Configure(s, R"({"controlInterface":"veth7"})");
  carrier("veth7", "1\n");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(Overview().get(), "status"), 1);
}

TEST_F(SlotInterfaceLists, ConnectorPairsAndPartialCards) {
  using E = std::vector<std::vector<int>>;
  // A stored interface is written {type, function, signal}; an expected row has the interfaceId in
  // front of these three.
  struct Case {
    const char* what;
    uint16_t model;
    std::vector<Intf> intfs;
    E read, overview;
  };
  // 0x7B03 turns its one interface into two connectors. On DP, {8, 3, 1} gives row 0 of type 6
  // with function 255 and row 1 of type 8 with function 3. The slot read repeats signal 1 on both,
  // while the overview keeps it for one. For 0x7B09 in pairs, interface j fills rows 2j and 2j+1:
  // interface 1 becomes rows 2 and 3, and interfaces 2 and 3 are not shown. The plain card drops
  // the all-zero interface 1, and the others keep their ids 0, 2 and 3.
  const Case cases[] = {
      {"0x7B03 on DP", 0x7B03, {{8, 3, 1}}, {{0, 6, 255, 1}, {1, 8, 3, 1}}, {{0, 6, 255, 0}, {1, 8, 3, 1}}},
      {"0x7B03 idle", 0x7B03, {{8, 255, 1}}, {{0, 6, 255, 1}, {1, 8, 255, 1}}, {{0, 6, 255, 1}, {1, 8, 255, 0}}},
      {"0x7B02", 0x7B02, {{1, 7, 1}}, {{0, 1, 0, 1}, {1, 1, 0, 0}}, {{0, 1, 0, 1}, {1, 1, 0, 0}}},
      {"0x7B09 one DP connector", 0x7B09, {{8, 3, 1}, {8, 255, 0}, {8, 255, 0}, {8, 255, 0}},
       {{0, 8, 3, 1}}, {{0, 8, 3, 1}}},
      {"0x7B09 alone on HDMI", 0x7B09, {{6, 2, 1}, {6, 255, 0}, {6, 255, 0}, {6, 255, 0}},
       {{0, 6, 2, 1}, {1, 8, 255, 1}}, {{0, 6, 2, 1}, {1, 8, 255, 0}}},
      {"0x7B09 alone on another type", 0x7B09, {{5, 2, 1}, {5, 255, 0}, {5, 255, 0}, {5, 255, 0}}, {}, {}},
      {"0x7B09 pairs", 0x7B09, {{8, 0, 1}, {8, 3, 1}, {8, 255, 1}, {8, 255, 0}},
       {{0, 6, 0, 1}, {1, 8, 255, 1}, {2, 6, 255, 1}, {3, 8, 3, 1}},
       {{0, 6, 0, 1}, {1, 8, 255, 0}, {2, 6, 255, 0}, {3, 8, 3, 1}}},
      {"0x7B49 two interfaces", 0x7B49, {{3, 0, 1}, {3, 0, 0}, {3, 0, 1}, {3, 0, 1}},
       {{0, 3, 0, 1}, {1, 3, 0, 0}}, {{0, 3, 0, 1}, {1, 3, 0, 0}}},
      {"plain, idle interface left out", 0x7B00, {{5, 0, 1}, {0, 0, 0}, {5, 0, 0}, {5, 1, 1}},
       {{0, 5, 0, 1}, {2, 5, 0, 0}, {3, 5, 1, 1}}, {{0, 5, 0, 1}, {2, 5, 0, 0}, {3, 5, 1, 1}}},
  };
  // All cases reuse one slot, each overwriting the card before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card(c.model, c.intfs);
    // Only these models get rows made for connectors, so only for them must "isUsed" be absent
    // from the read and present in the overview.
    const bool connectors = c.model == 0x7B02 || c.model == 0x7B03 || c.model == 0x7B09;
    EXPECT_EQ(Entries(false, connectors), c.read);
    EXPECT_EQ(Entries(true, connectors), c.overview);
  }
}

}  // namespace
