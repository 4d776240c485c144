// Stream reassembly of binary control frames: split, concatenated, garbage, oversized.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/frame_builder.h"
#include "DAT/DAT_OrvoFrame.h"
#include "MIO/MIO_TcpFrameAssembler.h"

namespace {

using test_frames::App;
using test_frames::AppRequest;
using test_frames::Register;

// Feeds chunks and records every frame handed over.
struct Feeder {
  explicit Feeder(size_t capacity = orvo::kRecvBufSize) : a({&MIO_CheckPackLength, capacity}) {}
  MIO_TcpFrameAssembler a;
  std::vector<std::vector<uint8_t>> frames;
  int result = 1;

  int Feed(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      size_t n = std::min(a.WriteRoom(), bytes.size() - off);
      std::copy(bytes.begin() + off, bytes.begin() + off + n, a.WritePtr());
      off += n;
      result = a.Commit(n, [this](uint8_t* buf, size_t len) {
        frames.emplace_back(buf, buf + len);
        // The reply is built in place: scribble over the whole buffer as a handler may.
        std::fill(buf, buf + a.Capacity(), 0xEE);
        return 1;
      });
      if (result < 1) return result;
    }
    return result;
  }
};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CheckPackLength, Classification) {
  AppRequest r;
  r.data = "[{}]";
  const auto app = App(r);  // 42 bytes
  struct Case {
    std::vector<uint8_t> bytes;
    size_t held;
    int want;
  } cases[] = {
      {{0x55}, 1, 2},
      {{0xAA, 0x55}, 2, 4},
      {{0x55, 0x55}, 2, 4},
      {app, 20, 2},  // an application read is not complete at 20 bytes
      {app, 41, 2},
      {app, 42, 3},
      {Register(0, 0x01, 500, 0), 20, 3},  // register read: 20 bytes whatever DataLength
      {Register(1, 0x01, 100, 100), 119, 2},
      {Register(1, 0x01, 100, 100), 120, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MIO_CheckPackLength(c.bytes.data(), c.held), c.want) << c.held;
  }
}

TEST(CheckPackLength, LengthFieldsByPacketType) {
  // Type 0x30 counts bytes 18-19 as the high half; any other type only bytes 16-17.
  auto app = Register(1, 0x30, 100, 0);
  app[18] = 1;  // P = 65536 + 100
  uint64_t len = 0;
  EXPECT_EQ(MIO_CheckPackLength(app.data(), 20, orvo::kRecvBufSize, &len), 2);
  EXPECT_EQ(len, 65536u + 100 + 20);
  auto reg = Register(1, 0x31, 100, 0);
  reg[18] = 1;
  EXPECT_EQ(MIO_CheckPackLength(reg.data(), 20, orvo::kRecvBufSize, &len), 2);
  EXPECT_EQ(len, 120u);
  // The largest declarable length is reported as oversized, never as complete.
  auto huge = Register(1, 0x30, 0xFFFF, 0);
  huge[18] = huge[19] = 0xFF;
  EXPECT_EQ(MIO_CheckPackLength(huge.data(), 20, orvo::kRecvBufSize, &len), 5);
  EXPECT_EQ(len, 0xFFFFFFFFull + 20);
}

TEST(FrameAssembler, SplitFrameIsHandedOverOnceWhole) {
  AppRequest r;
  r.data = R"([{"deviceId":0}])";
  const auto f = App(r);
  Feeder feeder;
  for (size_t cut : {size_t{10}, size_t{20}, f.size() - 1}) {
    feeder.frames.clear();
    feeder.Feed({f.begin(), f.begin() + cut});
    EXPECT_TRUE(feeder.frames.empty()) << cut;
    feeder.Feed({f.begin() + cut, f.end()});
    ASSERT_EQ(feeder.frames.size(), 1u) << cut;
    EXPECT_EQ(feeder.frames[0], f);
  }
}

TEST(FrameAssembler, BytesBehindAFrameStartTheNext) {
  AppRequest r1, r2;
  r1.data = "[1]";
  r2.data = "[2,3]";
  const auto f1 = App(r1), f2 = App(r2), f3 = Register(0, 0x01, 8, 0);
  Feeder feeder;
  auto all = Cat(Cat(f1, f2), f3);
  // The whole stream in one read, then the first frame plus half of the second.
  feeder.Feed(all);
  ASSERT_EQ(feeder.frames.size(), 3u);
  EXPECT_EQ(feeder.frames[0], f1);
  EXPECT_EQ(feeder.frames[1], f2);
  EXPECT_EQ(feeder.frames[2], f3);
  feeder.frames.clear();
  auto part = Cat(f1, {f2.begin(), f2.begin() + 25});
  feeder.Feed(part);
  ASSERT_EQ(feeder.frames.size(), 1u);
  feeder.Feed({f2.begin() + 25, f2.end()});
  ASSERT_EQ(feeder.frames.size(), 2u);
  EXPECT_EQ(feeder.frames[1], f2);
}

TEST(FrameAssembler, GarbageIsDiscardedAndTheStreamGoesOn) {
  Feeder feeder;
  AppRequest r;
  const auto f = App(r);
  feeder.Feed({0xAA, 0x55, 0x00, 0x01, 0x02});  // a reply sent back to us
  EXPECT_TRUE(feeder.frames.empty());
  EXPECT_EQ(feeder.a.Held(), 0u);
  EXPECT_EQ(feeder.a.Dropped(), 1u);
  feeder.Feed(f);
  ASSERT_EQ(feeder.frames.size(), 1u);
  EXPECT_EQ(feeder.frames[0], f);
}

TEST(FrameAssembler, OversizedFrameIsSkippedWhole) {
  // A small buffer makes the case cheap: a 200-byte frame cannot fit 128 bytes.
  Feeder feeder(128);
  auto big = Register(1, 0x01, 180, 180);
  for (size_t i = 20; i < big.size(); ++i) big[i] = 0x55;  // looks like frame starts
  big[21] = 0xAA;
  AppRequest r;
  const auto next = App(r);
  EXPECT_EQ(feeder.Feed(Cat(big, next)), 1);
  ASSERT_EQ(feeder.frames.size(), 1u);
  EXPECT_EQ(feeder.frames[0], next);
  EXPECT_EQ(feeder.a.Dropped(), 1u);
  // The same when the oversized frame stands behind a complete one in the same read.
  feeder.frames.clear();
  EXPECT_EQ(feeder.Feed(Cat(Cat(next, big), next)), 1);
  ASSERT_EQ(feeder.frames.size(), 2u);
  EXPECT_EQ(feeder.frames[0], next);
  EXPECT_EQ(feeder.frames[1], next);
  EXPECT_EQ(feeder.a.Dropped(), 2u);
}

TEST(FrameAssembler, BareApplicationHeaderIsAShortFrameNotASkip) {
  // Frame header and checksum only: bytes 18-19, read as the high length half, are the
  // checksum and declare far more than the buffer. Skipping that many bytes would eat all the
  // client sends next; it is handed over as the 20 (or 21) bytes it is.
  const auto next = App(AppRequest{});
  for (uint8_t low : {0, 1}) {
    Feeder feeder;
    auto bare = App(AppRequest{});
    bare.resize(20 + low);
    bare[16] = low;
    bare[17] = 0;
    bare[18] = 0x85;
    bare[19] = 0x55;
    feeder.Feed(Cat(bare, next));
    ASSERT_EQ(feeder.frames.size(), 2u) << int(low);
    EXPECT_EQ(feeder.frames[0], bare);
    EXPECT_EQ(feeder.frames[1], next);
    EXPECT_EQ(feeder.a.Dropped(), 0u);
  }
  // Two or more payload bytes carry a real high half: over the buffer, skipped whole.
  auto big = App(AppRequest{});
  big.resize(40);
  big[16] = 2;
  big[18] = 0x10;  // 0x100002 payload bytes
  big[19] = 0x00;
  Feeder skipper;
  skipper.Feed(big);
  EXPECT_EQ(skipper.a.Dropped(), 1u);
  skipper.Feed(next);
  EXPECT_TRUE(skipper.frames.empty());  // still inside the skipped frame
}

TEST(FrameAssembler, ResetStartsANewStream) {
  const auto next = App(AppRequest{});
  // Half a frame held, or the rest of an oversized frame still to skip: after Reset the next
  // bytes are a stream of their own.
  auto big = App(AppRequest{});
  big.resize(40);
  big[16] = 2;
  big[18] = 0x10;
  big[19] = 0x00;
  const std::vector<uint8_t> half(next.begin(), next.begin() + 30);
  for (const auto& before : {half, big}) {
    Feeder feeder;
    feeder.Feed(before);
    feeder.a.Reset();
    EXPECT_EQ(feeder.a.Held(), 0u);
    EXPECT_EQ(feeder.a.Dropped(), 0u);
    feeder.Feed(next);
    ASSERT_EQ(feeder.frames.size(), 1u) << before.size();
    EXPECT_EQ(feeder.frames[0], next);
  }
}

TEST(FrameAssembler, CallbackResultBelowOneStops) {
  MIO_TcpFrameAssembler a(orvo::kTcpFrameRule);
  AppRequest r;
  const auto f = Cat(App(r), App(r));
  std::copy(f.begin(), f.end(), a.WritePtr());
  int calls = 0;
  EXPECT_EQ(a.Commit(f.size(), [&](uint8_t*, size_t) { return ++calls, 0; }), 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
