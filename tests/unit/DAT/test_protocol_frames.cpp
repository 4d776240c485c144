// Binary frame layer and application replies, byte for byte, over a socket pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "MIO/MIO_TcpServer.h"
#include "support/frame_builder.h"

namespace {

using test_frames::App;
using test_frames::AppRequest;

int gRate = 100;
int Rate() { return gRate; }
std::string gBigReply;
int gSeenArgs[4];
std::string gSeenText;

int PrintDeviceId(DAT_ProtocolOrvo* r) {
  gSeenArgs[0] = r->App4th.AproArg1;
  gSeenArgs[1] = r->App4th.AproArg2;
  gSeenArgs[2] = r->App4th.AproArg3;
  gSeenArgs[3] = r->App4th.AproArg4;
  std::strcpy(r->App4th.apro_data, R"([{"deviceId":0}])");
  return 1;
}
int PrintBig(DAT_ProtocolOrvo* r) {
  std::memcpy(r->App4th.apro_data, gBigReply.c_str(), gBigReply.size() + 1);
  return 1;
}
size_t gStringLen = 0;
int PrintString(DAT_ProtocolOrvo* r) {
  MIO_JSONPtr s(cJSON_CreateString(std::string(gStringLen, 'a').c_str()));
  return DAT_PrintReply(r, s.get());
}
int EchoRequest(DAT_ProtocolOrvo* r) {
  gSeenText.assign(r->App4th.apro_data);
  auto json = DAT_ParseRequestArray(r);
  if (!json) return 0;
  return DAT_AckIdJsonData(r, cJSON_GetArraySize(json.get()));
}

// The frame layer over one end of a socket pair; the test reads the other end.
class FrameLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    server_ = MIO_TCPServerCreate(orvo::kTcpFrameRule);
    server_->SetObject(this);
    buf_ = std::make_unique<uint8_t[]>(orvo::kRecvBufSize);
    DAT_ClearProcessors();
    gRate = 100;
    DAT_SetGateSources(Rate, nullptr);
    static const DAT_ProcessorStru rows[] = {
        {0x18, PrintDeviceId, nullptr, nullptr, nullptr},
        {0x01, PrintDeviceId, nullptr, nullptr, nullptr},
        {0x30, PrintBig, nullptr, nullptr, nullptr},
        {0x31, nullptr, EchoRequest, nullptr, nullptr},
        {0x32, PrintString, nullptr, nullptr, nullptr},
    };
    DAT_RegisterProcessor(1, rows);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    DAT_ClearProcessors();
    DAT_SetGateSources(nullptr, nullptr);
  }

  // Runs one frame; returns the callback's result and everything it sent. The peer is read
  // while the frame layer runs, since a large reply does not fit the socket buffer.
  int Process(const std::vector<uint8_t>& frame, std::vector<uint8_t>* reply) {
    std::memcpy(buf_.get(), frame.data(), frame.size());
    std::atomic<bool> done{false};
    int ret = 0;
    std::thread worker([&] {
      ret = DAT_ProtocolOrvoProcess(server_.get(), fds_[0], buf_.get(),
                                    static_cast<int>(frame.size()));
      done = true;
    });
    reply->clear();
    std::vector<uint8_t> tmp(65536);
    for (;;) {
      const bool finished = done.load();
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, finished ? 0 : 5) == 1) {
        ssize_t n = recv(fds_[1], tmp.data(), tmp.size(), 0);
        if (n > 0) {
          reply->insert(reply->end(), tmp.begin(), tmp.begin() + n);
          continue;
        }
      }
      if (finished) break;
    }
    worker.join();
    return ret;
  }

  int fds_[2];
  std::unique_ptr<MIO_TCPServer> server_;
  std::unique_ptr<uint8_t[]> buf_;
};

TEST_F(FrameLayer, GateReplyByteForByte) {
  gRate = 30;
  AppRequest r;
  r.sub = 0x01;
  r.source = 0;
  r.dest = 0;
  auto req = App(r);
  req[3] = 0;
  std::vector<uint8_t> reply;
  EXPECT_EQ(Process(req, &reply), 38);
  // Worked by hand: ACK 21; checksum = 0x15 + 0x30 + 0x12 + 0x01 (kind) + 0x01 (sub)
  // + 0x01 (base) + 0x5555 = 0x55AF.
  const std::vector<uint8_t> want = {
      0xAA, 0x55, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00,
      0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x55};
  EXPECT_EQ(reply, want);
}

TEST_F(FrameLayer, ReadReplyKeepsAddressesAndEchoesExtension) {
  AppRequest r;
  r.arg1 = 1;
  r.arg2 = 2;
  r.arg3 = 3;
  r.arg4 = 4;
  r.ext = {0xE1, 0xE2, 0xE3};
  std::vector<uint8_t> reply;
  const auto req = App(r);
  EXPECT_EQ(Process(req, &reply), 18 + 18 + 3 + 16 + 2);
  EXPECT_EQ((std::vector<int>{gSeenArgs[0], gSeenArgs[1], gSeenArgs[2], gSeenArgs[3]}),
            (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(reply.size(), 57u);
  EXPECT_EQ(reply[0], 0xAA);
  EXPECT_EQ(reply[1], 0x55);
  EXPECT_EQ(reply[2], 0);
  EXPECT_EQ(reply[3], 0x07);  // labels echoed
  EXPECT_EQ(reply[4], 0x11);  // source and destination not exchanged
  EXPECT_EQ(reply[5], 0x22);
  EXPECT_EQ(reply[16] | (reply[17] << 8), 18 + 3 + 16);
  EXPECT_EQ(reply[18] | (reply[19] << 8), 0);
  // Application header as in the request, extension data at its place, then the reply.
  EXPECT_TRUE(std::equal(req.begin() + 20, req.begin() + 39, reply.begin() + 20));
  EXPECT_EQ(std::string(reply.begin() + 39, reply.begin() + 55), R"([{"deviceId":0}])");
  const uint16_t sum = test_frames::Sum(reply, 2, 55);
  EXPECT_EQ(reply[55] | (reply[56] << 8), sum);
}

TEST_F(FrameLayer, LongReplySplitsItsLength) {
  // L + 18 = 70000: DataLength 4464, data_explen 1.
  gBigReply = "[\"" + std::string(70000 - 18 - 4, 'a') + "\"]";
  AppRequest r;
  r.sub = 0x30;
  std::vector<uint8_t> reply;
  Process(App(r), &reply);
  ASSERT_EQ(reply.size(), 70000u + 20);
  EXPECT_EQ(reply[16] | (reply[17] << 8), 4464);
  EXPECT_EQ(reply[18] | (reply[19] << 8), 1);
  EXPECT_EQ(reply[70018] | (reply[70019] << 8), test_frames::Sum(reply, 2, 70018));
}

TEST_F(FrameLayer, ReplyFillsTheBufferExactlyOrAnswersSeven) {
  // Room for the text: 524322 - 18 - 18 - 2 = 524284 bytes with its NUL; a JSON string of n
  // characters prints as n + 2.
  AppRequest r;
  r.sub = 0x32;
  std::vector<uint8_t> reply;
  gStringLen = 524284 - 1 - 2;
  Process(App(r), &reply);
  ASSERT_EQ(reply.size(), orvo::kRecvBufSize - 1);
  EXPECT_EQ(reply[2], 0);
  gStringLen += 1;
  Process(App(r), &reply);
  ASSERT_EQ(reply.size(), 38u);
  EXPECT_EQ(reply[2], ERR_F_INNERERROR);
}

TEST_F(FrameLayer, WriteJsonIsReadWithinItsDeclaredLength) {
  AppRequest r;
  r.code = 1;
  r.kind = 2;
  r.sub = 0x31;
  r.data = R"([{"a":1},{"b":2}])";
  auto req = App(r);
  // Stale text of an earlier, longer request stands behind this frame in the buffer.
  std::memset(buf_.get(), '}', orvo::kRecvBufSize);
  std::vector<uint8_t> reply;
  Process(req, &reply);
  EXPECT_EQ(gSeenText, r.data);
  ASSERT_EQ(reply.size(), 38u + 10);
  EXPECT_EQ(reply[2], 0);
  EXPECT_EQ(std::string(reply.begin() + 36, reply.begin() + 46), R"([{"id":2}])");
}

TEST_F(FrameLayer, RequestsWithoutReply) {
  // A root started by an earlier test may have left the register tables installed.
  DAT_SetRegisterCommandAnalysis(nullptr, nullptr);
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  AppRequest write;
  write.code = 1;
  write.kind = 1;  // read kind in a write frame
  AppRequest read;
  read.kind = 2;
  AppRequest code2;
  code2.code = 2;
  auto shortP = App(AppRequest{});
  shortP.resize(30);  // P = 10: no room for the application header
  shortP[16] = 10;
  auto extTooLong = App(AppRequest{});
  extTooLong[35] = 5;  // extension data longer than the payload
  auto reply = App(AppRequest{});
  reply[0] = 0xAA;
  reply[1] = 0x55;
  auto nineteen = App(AppRequest{});
  nineteen.resize(19);
  Case cases[] = {
      {"19 bytes", nineteen},
      {"reply header", reply},
      {"kind 1 in a write", App(write)},
      {"kind 2 in a read", App(read)},
      {"code 2", App(code2)},
      {"payload shorter than the application header", shortP},
      {"extension beyond the payload", extTooLong},
      {"register frame without handlers", test_frames::Register(0, 0x01, 4, 0)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Process(c.frame, &out), 1) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST_F(FrameLayer, WrongChecksumIsProcessed) {
  auto req = App(AppRequest{});
  req[req.size() - 1] ^= 0xFF;
  std::vector<uint8_t> out;
  Process(req, &out);
  EXPECT_EQ(out.size(), 38u + 16);
}

TEST_F(FrameLayer, RegisterReplyExchangesAddresses) {
  static DAT_RegisterCommandFn read = [](DAT_ProtocolOrvo* r) {
    r->Head3th.ACK = 0;
    r->Head3th.DataLength = 4;
    std::memcpy(r->Buf + 18, "\x01\x02\x03\x04", 4);
    parserReturnResponsePacket(r);
  };
  DAT_SetRegisterCommandAnalysis(read, nullptr);
  auto req = test_frames::Register(0, 0x01, 4, 0);
  req[4] = 0x12;
  req[5] = 0x34;
  std::vector<uint8_t> out;
  Process(req, &out);
  DAT_SetRegisterCommandAnalysis(nullptr, nullptr);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[4], 0x34);
  EXPECT_EQ(out[5], 0x12);
  EXPECT_EQ(out[22] | (out[23] << 8), test_frames::Sum(out, 2, 22));
}

}  // namespace
