// Ring buffer and 0xAA 0x55 packet framing: split, concatenated and damaged streams.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "MIO/MIO_ByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sum skips the two marker bytes and goes on low byte first. It is taken before the pushes, so
// it does not cover itself. AA 55 01 02 gives 0x5555 + 1 + 2 = 0x5558, appended as 58 55.
void Seal(Bytes& p) {
  uint16_t sum = MIO_Checksum5555(p.data() + 2, p.size() - 2);
  p.push_back(static_cast<uint8_t>(sum));
  p.push_back(static_cast<uint8_t>(sum >> 8));
}

// Variant 1: AA 55, ten header bytes, LEN, data, checksum.
Bytes V1(const Bytes& data, uint8_t tag = 1) {
  // The packet comes to 16 bytes plus the data. Different tags tell packets apart in the
  // comparisons; header bytes rise by one, so an AA in them is followed by AB and cannot look like
  // a start.
  Bytes p = {0xAA, 0x55};
  for (int i = 0; i < 10; ++i) p.push_back(static_cast<uint8_t>(tag + i));
  // LEN is little-endian at indices 12 and 13 and counts the data bytes alone.
  p.push_back(static_cast<uint8_t>(data.size()));
  p.push_back(static_cast<uint8_t>(data.size() >> 8));
  p.insert(p.end(), data.begin(), data.end());
  Seal(p);
  return p;
}

// Variant 0: AA 55, ten header bytes, packet number; with a number, address, LEN and data.
Bytes V0(uint8_t packnum, const Bytes& data = {}, uint8_t tag = 1) {
  // Number 0 gives 15 bytes and ignores the data argument. Other numbers give 2 + 10 + 1 + 4 + 2 +
  // n + 2 = 21 + n bytes.
  Bytes p = {0xAA, 0x55};
  for (int i = 0; i < 10; ++i) p.push_back(static_cast<uint8_t>(tag + i));
  p.push_back(packnum);
  if (packnum != 0) {
    for (uint8_t a : {0x00, 0x09, 0x00, 0x02}) p.push_back(a);
    p.push_back(static_cast<uint8_t>(data.size()));
    p.push_back(static_cast<uint8_t>(data.size() >> 8));
    p.insert(p.end(), data.begin(), data.end());
  }
  Seal(p);
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Owns one ring and one packet buffer that is reused by successive GetPacket calls. The protocol
// number selects variant 0 or 1 and is set before the first byte is written.
class Framing {
 public:
  explicit Framing(int protocol, int capacity = 4096) : bb_(ByteBufferClassCreate()) {
    bb_->Init(capacity);
    bb_->protocol = protocol;
    packet_ = BytesClassCreate();
    packet_->Init(mio_frame::kMaxPacketLength);
  }
  // Writes the stream in pieces of `step` bytes, taking packets out after every piece.
  std::vector<Bytes> Feed(const Bytes& stream, size_t step) {
    // A step of 0 would never advance. Draining after each piece makes the framing resume at many
    // different split points.
    std::vector<Bytes> got;
    for (size_t at = 0; at < stream.size(); at += step) {
      size_t n = std::min(step, stream.size() - at);
      EXPECT_EQ(bb_->Write(stream.data() + at, static_cast<int>(n)), static_cast<int>(n));
      Drain(got);
    }
    return got;
  }
  void Drain(std::vector<Bytes>& got) {
    // GetPacket returns the packet's length, or 0 when no whole packet is ready, which ends the
    // loop. The bytes are copied out because the next call fills the same buffer again.
    while (int len = bb_->GetPacket(packet_.get())) {
      EXPECT_EQ(packet_->GetDataLength(), len);
      got.emplace_back(packet_->GetData(), packet_->GetData() + len);
    }
  }
  ByteBufferClass& bb() { return *bb_; }
  BytesClass& packet() { return *packet_; }

 private:
  ByteBufferPtr bb_;
  BytesPtr packet_;
};

TEST(PacketChecksum, PlainAndRingForms) {
  const uint8_t two[] = {0x01, 0x02};
  EXPECT_EQ(MIO_Checksum5555(two, 2), 0x5558);
  Bytes p = {0xAA, 0x55, 0x01, 0x02};
  Seal(p);
  EXPECT_EQ(p[4], 0x58);
  EXPECT_EQ(p[5], 0x55);
  // A null pointer yields 0, not the seed 0x5555 that an empty sum would give.
  EXPECT_EQ(MIO_Checksum5555(nullptr, 3), 0);
  Bytes ff(300, 0xFF);  // the sum wraps at 16 bits
  // 300 * 255 + 0x5555 is 98345; less 65536 that leaves 32809, or 0x8029.
  EXPECT_EQ(MIO_Checksum5555(ff.data(), ff.size()), static_cast<uint16_t>(300 * 0xFF + 0x5555));

  // The ring form wraps at the end of the storage and agrees with the plain form.
  auto bb = ByteBufferClassCreate();
  bb->Init(8);
  const uint8_t pad[6] = {};
  uint8_t out[6];
  // Writing and reading back six bytes empties the ring but moves its positions on to 6, so the
  // next five bytes straddle the end of the storage.
  ASSERT_EQ(bb->Write(pad, 6), 6);
  ASSERT_EQ(bb->Read(out, 6), 6);
  const uint8_t data[5] = {1, 2, 3, 4, 250};
  ASSERT_EQ(bb->Write(data, 5), 5);  // positions 6, 7, 0, 1, 2
  // CounterChecksum is called with the ring's mutex held by the caller. The guard comes after the
  // last Write and stays until the test ends.
  std::lock_guard<std::mutex> guard(bb->mutex);
  EXPECT_EQ(bb->CounterChecksum(6, 5), MIO_Checksum5555(data, 5));
  // Positions 7, 0 and 1 hold 2, 3 and 4, so the sum is 0x5555 + 9 = 0x555E.
  EXPECT_EQ(bb->CounterChecksum(7, 3), MIO_Checksum5555(data + 1, 3));
}

TEST(PacketFraming, StreamsDeliverExactlyTheGoodPackets) {
  const Bytes a = V1({1, 2, 3}, 0x10);
  const Bytes b = V1({}, 0x20);  // LEN 0: 16 bytes
  const Bytes huge = [] {  // a length field giving 500 bytes
    Bytes p = V1({}, 0x30);
    // 0x01E4 is 484 data bytes, and 484 + 16 makes 500. Just 16 bytes are really there, so a
    // reader that accepted the length would wait for the rest and swallow the good packet behind
    // it.
    p[12] = 0xE4;
    p[13] = 0x01;
    return p;
  }();
  const Bytes badSum = [&] {
    Bytes p = a;
    p.back() ^= 0x01;
    return p;
  }();
  const Bytes s15 = V0(0, {}, 0x40);
  const Bytes s21 = V0(3, {}, 0x50);
  const Bytes s22 = V0(1, {0x77}, 0x60);
  // A lone 55 and an AA followed by 00 are both in here: neither half of the marker may count as a
  // start by itself.
  const Bytes garbage = {0x00, 0x55, 0x13, 0xAA, 0x00, 0xFF};

  struct Case {
    const char* name;
    int protocol;
    Bytes stream;
    std::vector<Bytes> want;
  } cases[] = {
      {"garbage before", 1, Cat({garbage, a}), {a}},
      {"concatenated", 1, Cat({a, b, a}), {a, b, a}},
      {"length 0", 1, b, {b}},
      {"bad checksum then good", 1, Cat({badSum, b}), {b}},
      {"length of 500 dropped", 1, Cat({huge, a}), {a}},
      {"variant 0, number 0", 0, s15, {s15}},
      {"variant 0, LEN 0 ends the stream", 0, s21, {s21}},
      {"variant 0, LEN 1 ends the stream", 0, s22, {s22}},
      {"variant 0 mixed", 0, Cat({garbage, s22, s15, s21}), {s22, s15, s21}},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte and in sevens: the result must not depend on how the stream is cut.
    for (size_t step : {c.stream.size(), size_t{1}, size_t{7}}) {
      Framing f(c.protocol);
      EXPECT_EQ(f.Feed(c.stream, step), c.want) << c.name << ", pieces of " << step;
      // Garbage and rejected packets must leave the ring too, or they would use up its space.
      EXPECT_EQ(f.bb().datalength, 0) << c.name;
    }
  }
}

TEST(PacketFraming, SplitPacketWaitsForItsLastByte) {
  const Bytes a = V1({9, 8, 7, 6}, 0x11);
  Framing f(1);
  // Four data bytes make a 20-byte packet, of which 19 are written. LEN is already in, so
  // packetlength can be known before the packet is complete.
  ASSERT_EQ(f.bb().Write(a.data(), static_cast<int>(a.size() - 1)), static_cast<int>(a.size() - 1));
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), 0);
  EXPECT_EQ(f.bb().head, 1);  // the start is kept; no rescan on the next call
  EXPECT_EQ(f.bb().packetlength, static_cast<int>(a.size()));
  ASSERT_EQ(f.bb().Write(&a.back(), 1), 1);
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), static_cast<int>(a.size()));
  EXPECT_EQ(Bytes(f.packet().GetData(), f.packet().GetData() + a.size()), a);
  // Taking the packet out clears the remembered start; -1 stands for none pending.
  EXPECT_EQ(f.bb().head, -1);
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), 0);
}

TEST(PacketFraming, OnePacketPerCall) {
  const Bytes a = V1({1}, 0x01);
  Framing f(1);
  Bytes two = Cat({a, a});
  ASSERT_EQ(f.bb().Write(two.data(), static_cast<int>(two.size())), static_cast<int>(two.size()));
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), static_cast<int>(a.size()));
  // Both 17-byte packets are stored, yet the first call removes one and leaves the other's 17
  // bytes for the next call.
  EXPECT_EQ(f.bb().datalength, static_cast<int>(a.size()));
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), static_cast<int>(a.size()));
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), 0);
}

TEST(PacketFraming, RandomPiecesAcrossTheRingsWrap) {
  // Garbage without 0xAA cannot look like a start, so exactly the written packets come out.
  std::mt19937 rng(1234);
  // The fixed seed makes a failing run repeatable, since the standard defines the numbers mt19937
  // produces.
  std::vector<Bytes> sent;
  Bytes stream;
  for (int i = 0; i < 300; ++i) {
    int garbage = static_cast<int>(rng() % 5);
    for (int g = 0; g < garbage; ++g) stream.push_back(static_cast<uint8_t>(rng() % 0xAA));
    // Data may contain AA 55 by chance. That is harmless inside a good packet, which is taken out
    // whole by its length.
    Bytes data(rng() % 60);
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    sent.push_back(V1(data, static_cast<uint8_t>(i)));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  // The longest packet is 59 + 16 = 75 bytes and a piece is at most 40. With a drain after every
  // piece, 200 bytes leave room for the next Write, which must be accepted in full.
  Framing f(1, 200);  // small ring: packets straddle its end again and again
  std::vector<Bytes> got;
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = std::min<size_t>(1 + rng() % 40, stream.size() - at);
    ASSERT_EQ(f.bb().Write(stream.data() + at, static_cast<int>(n)), static_cast<int>(n));
    at += n;
    f.Drain(got);
  }
  EXPECT_EQ(got, sent);
}

TEST(PacketFraming, PacketTooLargeForTheRingIsDropped) {
  Framing f(1, 32);
  // Waiting for all 36 bytes would block a 32-byte ring for good: it is full, so nothing more
  // could be written. The packet is therefore given up, and scanning stops at 15 bytes, one below
  // variant 1's shortest packet.
  Bytes big = V1(Bytes(20, 1));  // 36 bytes: can never be stored whole
  ASSERT_EQ(f.bb().Write(big.data(), 32), 32);
  EXPECT_EQ(f.bb().GetPacket(&f.packet()), 0);
  EXPECT_EQ(f.bb().datalength, 15);  // scanned on to below the minimum, no start found
}

TEST(PacketFraming, SmallPacketBufferGetsNothing) {
  Framing f(1);
  Bytes a = V1({1, 2, 3});
  ASSERT_EQ(f.bb().Write(a.data(), static_cast<int>(a.size())), static_cast<int>(a.size()));
  auto small = BytesClassCreate();
  small->Init(8);
  // The 19-byte packet does not fit into 8 bytes. The call returns 0 and leaves the buffer's data
  // length at 0, but the packet is still removed from the ring and is lost.
  EXPECT_EQ(f.bb().GetPacket(small.get()), 0);
  EXPECT_EQ(small->GetDataLength(), 0);
  EXPECT_EQ(f.bb().datalength, 0);
  EXPECT_EQ(f.bb().GetPacket(nullptr), 0);
}

TEST(ByteRing, WriteAllOrNothingAndRead) {
  auto bb = ByteBufferClassCreate();
  bb->Init(10);
  const uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(bb->Write(in, 11), 0);
  EXPECT_EQ(bb->datalength, 0);
  EXPECT_EQ(bb->Write(in, 7), 7);
  EXPECT_EQ(bb->Write(in, 4), 0);  // 3 free
  EXPECT_EQ(bb->Write(in, 3), 3);
  uint8_t out[12] = {};
  EXPECT_EQ(bb->Read(out, 0), 0);
  EXPECT_EQ(bb->Read(out, 5), 5);
  EXPECT_EQ(bb->Write(in + 7, 5), 5);  // wraps
  // Unlike Write, Read may deliver less than asked: 12 are requested and the 10 stored ones come.
  // They are the 6 and 7 left from the first write, 1 to 3 from the second and 8 to 12 from the
  // wrapped one.
  EXPECT_EQ(bb->Read(out, 12), 10);
  const uint8_t want[10] = {6, 7, 1, 2, 3, 8, 9, 10, 11, 12};
  EXPECT_EQ(Bytes(out, out + 10), Bytes(want, want + 10));
  EXPECT_EQ(bb->Write(nullptr, 3), 0);
  bb->Dispose();
  EXPECT_EQ(bb->Write(in, 1), 0);
  EXPECT_EQ(bb->Read(out, 1), 0);
}

TEST(ByteRing, WriterThreadAndConsumer) {
  // One thread writes packets in pieces, the consumer takes them out as they complete.
  Framing f(0, 256);
  std::vector<Bytes> sent;
  // Number 0 packets are 15 bytes without data, the others 22 bytes carrying i. Together they far
  // exceed the 256-byte ring, so the writer depends on the consumer making room.
  for (int i = 0; i < 200; ++i) sent.push_back(V0(static_cast<uint8_t>(i % 3), {uint8_t(i)}));
  std::thread writer([&] {
    for (const Bytes& p : sent) {
      for (size_t at = 0; at < p.size();) {
        size_t n = std::min<size_t>(5, p.size() - at);
        // A refused Write stores nothing, so the same piece is simply tried again; advancing
        // regardless would tear a hole in the stream.
        if (f.bb().Write(p.data() + at, static_cast<int>(n))) at += n;
        else std::this_thread::yield();
      }
    }
  });
  std::vector<Bytes> got;
  while (got.size() < sent.size()) {
    f.Drain(got);
    std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(Bytes, BlockAndLength) {
  auto b = BytesClassCreate();
  b->Init(16);
  EXPECT_EQ(b->GetLength(), 16);
  EXPECT_EQ(b->GetDataLength(), 0);
  EXPECT_TRUE(b->SetDataLength(16));
  // The data length may run from 0 to the block's 16 bytes. A refused value leaves the old length
  // in place.
  EXPECT_FALSE(b->SetDataLength(17));
  EXPECT_FALSE(b->SetDataLength(-1));
  EXPECT_EQ(b->GetDataLength(), 16);
  b->Dispose();
  EXPECT_EQ(b->GetData(), nullptr);
}

}  // namespace
