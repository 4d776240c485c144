// Command registry, dispatcher gates and the handler-contract helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolHelper.h"

namespace {

// Read by the two source functions at the moment a gate asks, so a test can change them between
// commands without installing the sources again.
int gRate = 100;
bool gUpgrading = false;
int RateSource() { return gRate; }
bool UpgradeSource() { return gUpgrading; }

// The handler prints its text and sets no length; the dispatcher has to measure the reply itself,
// 16 characters here.
int PrintDeviceId(DAT_ProtocolOrvo* r) {
  std::strcpy(r->App4th.apro_data, R"([{"deviceId":0}])");
  return 1;
}
// A different text from PrintDeviceId, so the reply shows which handler ran.
int PrintOther(DAT_ProtocolOrvo* r) {
  std::strcpy(r->App4th.apro_data, "[2]");
  return 1;
}
// As a write handler its text is not delivered: the lookup table expects an empty reply although
// the result is 1.
int PrintWithoutFlag(DAT_ProtocolOrvo* r) {
  std::strcpy(r->App4th.apro_data, "[3]");
  return 1;
}
// The contrast to PrintWithoutFlag: the helper makes the write's reply count, and the caller
// receives [{"id":7}].
int CreateSeven(DAT_ProtocolOrvo* r) { return DAT_AckIdJsonData(r, 7); }
// Leaves Ack alone, so a handler's failure (code 0) can be told from a command without a handler
// (code 4).
int FailSilently(DAT_ProtocolOrvo*) { return 0; }
// The result is cut to one byte, so 0x100 becomes 0 and counts as a failure.
int ReturnsHighBitsOnly(DAT_ProtocolOrvo*) { return 0x100; }
int DoneWithOwnCode(DAT_ProtocolOrvo* r) {
  r->Ack = ERR_F_OVERWRITE;  // carried out all the same, as a window created over another
  return 1;
}

// A text command record over its own buffer, as the control centre builds one.
struct Cmd {
  // The buffer is filled with 'x' so that no stray zero can end a reply by luck. The text is
  // copied with its NUL, so capacity must be greater than its length. rec points into buf, and a
  // copied Cmd would still refer to the first one's buffer; the tests therefore pass Cmd by
  // pointer.
  explicit Cmd(uint8_t kind, uint8_t base, uint8_t sub, std::string text = "",
               size_t capacity = 256)
      : buf(capacity, 'x') {
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    DAT_PrepareTextCommand(&rec, kind, base, sub, buf.data(),
                           static_cast<uint32_t>(text.size()), static_cast<uint32_t>(capacity));
  }
  std::vector<char> buf;
  DAT_ProtocolOrvo rec{};
  std::string Reply() const { return std::string(rec.App4th.apro_data, rec.AproDataLen); }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the registry first, because an entry left by another test would win over the one
    // registered here.
    DAT_ClearProcessors();
    gRate = 100;
    gUpgrading = false;
    DAT_SetGateSources(RateSource, UpgradeSource);
    // Each row holds the function code, then the read and the write handler; the last two places
    // stay empty. The tables are static, so they remain valid after SetUp returns.
    static const DAT_ProcessorStru device[] = {
        {0x01, PrintDeviceId, nullptr, nullptr, nullptr},
        {0x18, PrintDeviceId, nullptr, nullptr, nullptr},
        {0x20, nullptr, CreateSeven, nullptr, nullptr},
        {0x21, nullptr, PrintWithoutFlag, nullptr, nullptr},
        {0x22, FailSilently, FailSilently, nullptr, nullptr},
        {0x23, ReturnsHighBitsOnly, nullptr, nullptr, nullptr},
        {0x24, nullptr, DoneWithOwnCode, nullptr, nullptr},
    };
    static const DAT_ProcessorStru layer[] = {{0x01, PrintOther, nullptr, nullptr, nullptr}};
    DAT_RegisterProcessor(1, device);
    // Class 5 reuses code 0x01 with another handler, which shows that the class is part of the
    // key.
    DAT_RegisterProcessor(5, layer);
  }
  void TearDown() override {
    DAT_ClearProcessors();
    DAT_SetGateSources(nullptr, nullptr);
  }
};

TEST_F(Dispatch, StartupGatePassesOnlyTheProgressRead) {
  gRate = 30;
  // "unknown" has no handler at all, yet it must get the start-up code: the gate answers before
  // the lookup.
  Cmd progress(1, 1, 0x18), general(1, 1, 0x01), layer(1, 5, 0x01), unknown(2, 9, 0x77);
  EXPECT_EQ(CommonClassProcess(&progress.rec), 1);
  EXPECT_EQ(progress.rec.Ack, 0);
  EXPECT_EQ(progress.Reply(), R"([{"deviceId":0}])");
  for (Cmd* c : {&general, &layer, &unknown}) {
    EXPECT_EQ(CommonClassProcess(&c->rec), 1);
    EXPECT_EQ(c->rec.Ack, ERR_F_DEVICEINITING);
    EXPECT_EQ(c->rec.AproDataLen, 0u);
    // The result alone reads 1, so DAT_CommandDone has to recognise the refusal by the code in the
    // record.
    EXPECT_FALSE(DAT_CommandDone(c->rec, 1));
  }
  // Without a source the gate is closed.
  DAT_SetGateSources(nullptr, nullptr);
  Cmd again(1, 1, 0x01);
  CommonClassProcess(&again.rec);
  EXPECT_EQ(again.rec.Ack, ERR_F_DEVICEINITING);
}

TEST_F(Dispatch, RootGatesFollowTheRoot) {
  // Replaces the fixture's sources, so from here on the gates read the root, and gRate and
  // gUpgrading have no effect.
  BUSL_InstallDispatchGates();
  auto root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  Cmd early(1, 5, 0x01);
  CommonClassProcess(&early.rec);  // no device manager yet: still starting
  EXPECT_EQ(early.rec.Ack, ERR_F_DEVICEINITING);
  root->DeviceManage = BUSL_CreateDeviceManageStruct();
  // A rate of 90 still counts as starting; the gate opens at 100.
  root->DeviceManage->InitStatus.rate = 90;
  Cmd starting(1, 5, 0x01);
  CommonClassProcess(&starting.rec);
  EXPECT_EQ(starting.rec.Ack, ERR_F_DEVICEINITING);
  root->DeviceManage->InitStatus.rate = 100;
  root->UpgradeManage = BUSL_CreateUpgradeManageStruct();
  root->UpgradeManage->sta = 1;
  // Both are sent in the same upgrade state: class 5 is refused and class 1 passes, as with the
  // fixture's own sources.
  Cmd upgrading(1, 5, 0x01), device(1, 1, 0x01);
  CommonClassProcess(&upgrading.rec);
  EXPECT_EQ(upgrading.rec.Ack, ERR_F_DEVICEUPGRADING);
  CommonClassProcess(&device.rec);
  EXPECT_EQ(device.rec.Ack, 0);
  root->UpgradeManage->sta = 0;
  Cmd running(1, 5, 0x01);
  EXPECT_EQ(CommonClassProcess(&running.rec), 1);
  EXPECT_EQ(running.Reply(), "[2]");
  // The root is a local and dies at the end of this test, so the global must not keep its address.
  gpVexlarBox = nullptr;
}

TEST_F(Dispatch, FirmwareGateRefusesAllButTheDeviceClass) {
  gUpgrading = true;
  Cmd layer(1, 5, 0x01), device(1, 1, 0x01);
  // A refusal returns 1, just like the command that is carried out below; only the code differs.
  EXPECT_EQ(CommonClassProcess(&layer.rec), 1);
  EXPECT_EQ(layer.rec.Ack, ERR_F_DEVICEUPGRADING);
  EXPECT_EQ(CommonClassProcess(&device.rec), 1);
  EXPECT_EQ(device.rec.Ack, 0);
  EXPECT_EQ(device.Reply(), R"([{"deviceId":0}])");
}

TEST_F(Dispatch, DoneIsTheResultExceptForGateRefusals) {
  // The rows set result and code against each other. 0x24 returns 1 with a code of its own and is
  // done; a gate refusal also returns 1 with a code and is not. So neither a result of 1 nor a
  // nonzero code settles it alone.
  struct Case {
    int rate;
    bool upgrading;
    uint8_t kind, base, sub;
    bool done;
  } cases[] = {
      {100, false, 2, 1, 0x24, true},   // the handler's own code does not undo its result
      {100, false, 1, 1, 0x01, true},
      {100, false, 1, 1, 0x22, false},  // failed
      {100, false, 1, 1, 0x77, false},  // no handler
      {30, false, 1, 1, 0x01, false},   // start-up gate
      {100, true, 1, 5, 0x01, false},   // firmware gate
      {100, true, 1, 1, 0x01, true},
  };
  for (const auto& c : cases) {
    gRate = c.rate;
    gUpgrading = c.upgrading;
    Cmd cmd(c.kind, c.base, c.sub);
    const uint8_t result = CommonClassProcess(&cmd.rec);
    EXPECT_EQ(DAT_CommandDone(cmd.rec, result), c.done)
        << int(c.base) << "/" << int(c.sub) << " rate " << c.rate;
  }
}

TEST_F(Dispatch, LookupByClassFunctionAndKind) {
  // Result and code are checked together: a key without a handler gives 0 and 4, a handler that
  // fails without a code gives 0 and 0.
  struct Case {
    uint8_t kind, base, sub;
    uint8_t result, ack;
    std::string reply;
  } cases[] = {
      {1, 1, 0x01, 1, 0, R"([{"deviceId":0}])"},  // AproDataLen 16
      {2, 1, 0x01, 0, 4, ""},                     // only a read handler
      {3, 1, 0x01, 0, 4, ""},                     // raw kinds are keys of their own
      {1, 2, 0x01, 0, 4, ""},                     // class never registered
      {2, 1, 0x20, 1, 0, R"([{"id":7}])"},        // create reply
      {2, 1, 0x21, 1, 0, ""},                     // printed without WriteAckISJson
      {1, 1, 0x22, 0, 0, ""},                     // failure without a code
      {1, 1, 0x23, 0, 0, ""},                     // only the low byte counts
  };
  for (const auto& c : cases) {
    Cmd cmd(c.kind, c.base, c.sub);
    EXPECT_EQ(CommonClassProcess(&cmd.rec), c.result) << int(c.base) << "/" << int(c.sub);
    EXPECT_EQ(cmd.rec.Ack, c.ack) << int(c.base) << "/" << int(c.sub);
    EXPECT_EQ(cmd.Reply(), c.reply) << int(c.base) << "/" << int(c.sub);
  }
}

TEST_F(Dispatch, FirstRegistrationOfAKeyWins) {
  static const DAT_ProcessorStru second[] = {
      {0x01, PrintOther, PrintOther, nullptr, nullptr},  // read key taken, write key new
      {0x02, PrintOther, nullptr, nullptr, nullptr},
      {0x03, nullptr, nullptr, nullptr, nullptr},  // registers nothing
  };
  // Counts the handlers newly taken in: the write at 0x01 and the read at 0x02. The read at 0x01
  // was already taken and keeps its first handler, as the next line checks.
  EXPECT_EQ(DAT_RegisterProcessor(1, second), 2);
  EXPECT_EQ(DAT_GetProcessor(1, 0x01, 1), &PrintDeviceId);
  EXPECT_EQ(DAT_GetProcessor(1, 0x01, 2), &PrintOther);
  EXPECT_EQ(DAT_GetProcessor(1, 0x02, 1), &PrintOther);
  EXPECT_EQ(DAT_GetProcessor(1, 0x03, 1), nullptr);
}

TEST_F(Dispatch, UnterminatedReplyIsAFailureNotARunaway) {
  static const DAT_ProcessorStru rows[] = {{0x40,
                                            [](DAT_ProtocolOrvo* r) {
                                              std::memset(r->App4th.apro_data, 'a',
                                                          r->ReplyCapacity);
                                              return 1;
                                            },
                                            nullptr, nullptr, nullptr}};
  // All 64 bytes are filled with 'a', so no NUL stands within the capacity. The dispatcher must
  // stop its search there, report an internal error and leave the length at 0.
  DAT_RegisterProcessor(1, rows);
  Cmd cmd(1, 1, 0x40, "", 64);
  EXPECT_EQ(CommonClassProcess(&cmd.rec), 0);
  EXPECT_EQ(cmd.rec.Ack, ERR_F_INNERERROR);
  EXPECT_EQ(cmd.rec.AproDataLen, 0u);
}

TEST(HandlerHelpers, PrintReplyHonoursTheExactCapacity) {
  cJSON* arr = cJSON_CreateArray();
  cJSON_AddItemToArray(arr, cJSON_CreateNumber(12345));  // "[12345]" = 7 chars + NUL
  // "[12345]" needs 8 bytes with its NUL, so 8 is the exact fit and 7 is one short. The real
  // buffer has 16, so a write past the declared capacity would still land in owned memory.
  for (size_t cap : {size_t{8}, size_t{7}, size_t{0}}) {
    std::vector<char> buf(16, 'x');
    DAT_ProtocolOrvo rec{};
    rec.App4th.apro_data = buf.data();
    rec.ReplyCapacity = static_cast<uint32_t>(cap);
    const int ok = DAT_PrintReply(&rec, arr);
    EXPECT_EQ(ok, cap >= 8 ? 1 : 0) << cap;
    EXPECT_EQ(rec.Ack, cap >= 8 ? 0 : ERR_F_INNERERROR) << cap;
    if (cap >= 8) {
      EXPECT_STREQ(buf.data(), "[12345]");
    } else if (cap == 7) {
      // The first byte is cleared, so a reply cut short cannot be read as text.
      EXPECT_EQ(buf[0], '\0');
    } else {
      EXPECT_EQ(buf[0], 'x');  // no room at all: nothing written
    }
  }
  // Printing does not take the array over: it serves all three rounds and is freed once, here.
  cJSON_Delete(arr);
}

TEST(HandlerHelpers, RequestJsonIsParsedWithinItsDeclaredLength) {
  // Stale bytes of an earlier request stand behind the declared text.
  char buf[] = R"([{"a":1}] [{"stale":2}])";
  // The declared length of 9 covers just [{"a":1}], and the array behind it must be ignored. The
  // later length of 5 ends after [{"a", which is no complete value although the rest still stands
  // in the buffer.
  DAT_ProtocolOrvo rec{};
  DAT_PrepareTextCommand(&rec, 2, 4, 1, buf, 9, sizeof buf);
  auto json = DAT_ParseRequestArray(&rec);
  ASSERT_TRUE(json);
  EXPECT_EQ(cJSON_GetArraySize(json.get()), 1);
  // Cut inside the value: no parse, whatever follows.
  DAT_PrepareTextCommand(&rec, 2, 4, 1, buf, 5, sizeof buf);
  EXPECT_FALSE(DAT_ParseRequestJson(&rec));
  EXPECT_FALSE(DAT_ParseRequestArray(&rec));
  EXPECT_EQ(rec.Ack, ERR_F_INNERERROR);
  char obj[] = R"({"a":1})";
  // A fresh record, so the code checked at the end cannot be left over from the failed parse
  // above.
  DAT_ProtocolOrvo rec2{};
  DAT_PrepareTextCommand(&rec2, 2, 4, 1, obj, 7, sizeof obj);
  EXPECT_TRUE(DAT_ParseRequestJson(&rec2));
  EXPECT_FALSE(DAT_ParseRequestArray(&rec2));  // not an array
  EXPECT_EQ(rec2.Ack, ERR_F_INNERERROR);
}

// Counts the calls instead of locking. The guards are templates, so these three methods are enough
// to stand in for a manager.
struct FakeManager {
  int reads = 0, writes = 0, releases = 0;
  void PermitRead() { ++reads; }
  void PermitWrite() { ++writes; }
  void PermitRelease() { ++releases; }
};

TEST(HandlerHelpers, PermitGuardsReleaseOnEveryPath) {
  FakeManager m;
  // Leaves either with only the write guard alive or with both, so the destructors are tried on
  // the short and on the full path.
  auto early = [&](bool bail) {
    DAT_PermitWrite<FakeManager> g(m);
    if (bail) return 0;
    DAT_PermitRead<FakeManager> r(m);
    return 1;
  };
  early(true);
  early(false);
  // The short path makes one write and one release; the full path makes one write, one read and
  // two releases. Together that is 2, 1 and 3, so each permit taken was given back.
  EXPECT_EQ(m.writes, 2);
  EXPECT_EQ(m.reads, 1);
  EXPECT_EQ(m.releases, 3);
}

}  // namespace
