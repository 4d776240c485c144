// The multiviewer card's network and stream settings against a fake card bus.
#include <gtest/gtest.h>

#include <cstring>

#include "BUSL/multiviewer/BUSL_MVRFunctionManage.h"
#include "support/FakeChassis.h"

namespace {

class MVRFunction : public ::testing::Test {
 protected:
  // The settings object works through the chassis pointers and keeps its file under this path; the
  // tests run SetMVRIPData first wherever they need stored settings to start from.
  void SetUp() override {
    f.chassis = {&bus, &slots};
    f.devicePath = "./data/";
  }
  std::string File() { return fake::InstallDir::Read("./data/MVRIP.json"); }

  fake::InstallDir dir;
  fake::CardBus bus;
  // Both fakes are declared ahead of f, which points at them, so they are destroyed after it.
  fake::Slots slots;
  BUSL_MVRFunctionManage f;
};

const char* kGood = R"({"mode":2,"wanId":1,"ips":[{"id":1,"ip":{"ip0":10,"ip1":1,"ip2":2,"ip3":3},
  "subnetMask":{"subnetMask0":255,"subnetMask1":255,"subnetMask2":0,"subnetMask3":0},
  "gateway":{"gateway0":10,"gateway1":1,"gateway2":0,"gateway3":1}}]})";

TEST_F(MVRFunction, DiscoverySendsNetModeBeforeAddressesAndTheUrls) {
  EXPECT_EQ(f.SetMVRIPData(60), 0);
  // The vectors compare in order: one mode request, one address block for each of two interfaces,
  // then two URL blocks.
  EXPECT_EQ(bus.Funcs(), (std::vector<int>{OUTPUTCARD_MVRNETMODE, OUTPUTCARD_MVRIP, OUTPUTCARD_MVRIP,
                                           OUTPUTCARD_MVRURL, OUTPUTCARD_MVRURL}));
  auto url = bus.Of(OUTPUTCARD_MVRURL);
  EXPECT_EQ(url[0].bytes.size(), 128u);
  EXPECT_EQ(url[0].flag, Mode_MCU);
  EXPECT_FALSE(File().empty());  // the defaults are written when the file is missing
}

TEST_F(MVRFunction, AddressesAreSentLastOctetFirst) {
  f.SetMVRIPData(60);
  // Drops the start-up requests so that the count below covers this call alone.
  bus.requests.clear();
  EXPECT_EQ(f.SetMVR_InterfaceIp(60, fake::Json(kGood).get()), 0);
  auto ip = bus.Of(OUTPUTCARD_MVRIP);
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_EQ(ip[0].channel, 1);
  EXPECT_EQ(ip[0].bytes, fake::Bytes({3, 2, 1, 10, 0, 0, 255, 255, 1, 0, 1, 10}));
  // The setter turns the card's code 7 into -1, while GetMVR_InterfaceIp hands it back as it is.
  bus.acks[{60, OUTPUTCARD_MVRIP}] = 7;
  EXPECT_EQ(f.SetMVR_InterfaceIp(60, fake::Json(kGood).get()), -1);  // a refused write is a failure
}

TEST_F(MVRFunction, BadAddressesAndUrlsChangeNothing) {
  f.SetMVRIPData(60);
  const std::string before = File();
  bus.requests.clear();
  auto with = [](const std::string& from, const std::string& to) {
    std::string s = kGood;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each case breaks one value: 256 and -1 lie just outside an octet, then a missing key, a string
  // for a number, and a mode above 255.
  const std::string cases[] = {
      with(R"("ip0":10)", R"("ip0":256)"),
      with(R"("ip0":10)", R"("ip0":-1)"),
      with(R"("ip0":10,)", ""),
      with(R"("ip0":10)", R"("ip0":"10")"),
      with(R"("mode":2)", R"("mode":300)"),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.SetMVR_InterfaceIp(60, fake::Json(c).get()), -1) << c;
    EXPECT_TRUE(bus.requests.empty()) << c;
    EXPECT_EQ(File(), before) << c;
  }
  // 5 + 122 = 127 characters, which with a terminator fill the 128-byte block. One more is
  // refused; exactly 127 is accepted at the end.
  const std::string url127 = "ws://" + std::string(122, 'a');
  EXPECT_EQ(f.SetMVR_Encode(60, fake::Json(R"({"mvrUrl":")" + url127 + "a\"}").get()), -1);
  EXPECT_EQ(f.SetMVR_Encode(60, fake::Json("{\"echoUrl\":\"ws://\xff\"}").get()), -1);
  EXPECT_EQ(f.SetMVR_Encode(60, fake::Json(R"({"mvrUrl":5})").get()), -1);
  EXPECT_TRUE(bus.requests.empty());
  EXPECT_EQ(File(), before);
  EXPECT_EQ(f.SetMVR_Encode(60, fake::Json(R"({"mvrUrl":")" + url127 + "\"}").get()), 0);
  EXPECT_EQ(f.mvrUrl, url127);
}

TEST_F(MVRFunction, ElementWithIdTwoKeepsTheEarlierOnes) {
  f.SetMVRIPData(60);
  std::string two = kGood;
  // Copies the single element, from its brace up to the closing bracket, in front of itself; the
  // last copy then gets id 2.
  two.replace(two.find("\"ips\":["), 7, std::string("\"ips\":[") + std::string(kGood).substr(
      std::string(kGood).find("{\"id\":1"), std::string(kGood).rfind("]") - std::string(kGood).find("{\"id\":1")) + ",");
  two.replace(two.rfind("\"id\":1"), 6, "\"id\":2");
  // The call fails on the second element, yet the first is already stored and is not rolled back.
  EXPECT_EQ(f.SetMVR_InterfaceIp(60, fake::Json(two).get()), -1);
  EXPECT_NE(File().find("\"ip0\":10"), std::string::npos);
}

// A card bus whose reads of the interface block answer with the given bytes and acknowledge.
class AddressCard : public fake::CardBus {
 public:
  int ack = 0;
  int ReadOutputCard(pro_subcard_t* pro) override {
    // The base class records the request first, so Of() also lists reads that fail.
    fake::CardBus::ReadOutputCard(pro);
    if (ack == 0)
      for (uint32_t i = 0; i < pro->subcard_info.data_len; ++i) pro->subcard_info.pdata[i] = static_cast<uint8_t>(i + 1);
    else
      memset(pro->subcard_info.pdata, 0xEE, pro->subcard_info.data_len);  // what a failed read leaves
    return ack;
  }
};

TEST_F(MVRFunction, InterfaceAddressesReadFromTheCardAreKeptOnlyWhenItAnswered) {
  AddressCard card;
  f.chassis.bus = &card;
  EXPECT_EQ(f.GetMVR_InterfaceIp(60, 1), 0);
  auto reads = card.Of(OUTPUTCARD_MVRIP);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].channel, 1);
  EXPECT_EQ(reads[0].flag, Mode_FPGA);
  EXPECT_EQ(reads[0].bytes.size(), 18u);
  EXPECT_EQ(f.InterfaceIp[1].ip[0], 1);
  // Byte i holds i + 1, so the last of the 18 bytes, offset 17, reads 18.
  EXPECT_EQ(f.InterfaceIp[1].mac_addr[5], 18);
  card.ack = 7;
  EXPECT_EQ(f.GetMVR_InterfaceIp(60, 1), 7);
  // Had the 0xEE filler been copied, this would be 238.
  EXPECT_EQ(f.InterfaceIp[1].ip[0], 1) << "a failed read leaves the stored address";
  EXPECT_EQ(f.GetMVR_InterfaceIp(60, 2), 16);
  EXPECT_EQ(f.GetMVR_InterfaceIp(59, 0), 16);
  // One good and one failed read; interface 2 and slot 59 were turned down before reaching the
  // bus.
  EXPECT_EQ(card.Of(OUTPUTCARD_MVRIP).size(), 2u);
}

}  // namespace
