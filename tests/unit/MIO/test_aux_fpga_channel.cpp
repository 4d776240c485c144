// Auxiliary-FPGA channel over an in-process device: register operations, routing of received
// packets, card requests with their sequence numbers, group answers and time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FakeAuxDevice.h"
#include "MIO/MIO_AuxErrSignal.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_SignalHub.h"
#include "MIO/MIO_Endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet as FD, the address in four bytes low byte first, the code, a two-byte length and
// then the data from offset 8. By default the length is the true data size. A value of 0 or more
// overrides it, which lets a test claim more bytes than it sends.
Bytes Packet(uint32_t addr, uint8_t code, const Bytes& data, int lengthField = -1) {
  Bytes p(8);
  p[0] = 0xFD;
  MIO_PutLe32(&p[1], addr);
  p[5] = code;
  MIO_PutLe16(&p[6], static_cast<uint16_t>(lengthField < 0 ? data.size() : lengthField));
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Adds the bytes from "from" up to but not including "to", then 0x5555, and keeps the low 16 bits.
// For the bytes 1 and 2 this gives 0x5558.
uint16_t Sum(const Bytes& f, size_t from, size_t to) {
  uint32_t s = 0;
  for (size_t i = from; i < to; ++i) s += f[i];
  return static_cast<uint16_t>(s + 0x5555);
}

struct Block {
  uint32_t addr;
  Bytes data;
};

// A card response frame: AA 55 seq ack model x slot x rsv code count blocks checksum.
Bytes Response(uint8_t seq, uint8_t ack, uint8_t slot, uint16_t rsv = 0, uint8_t code = 1,
               std::vector<Block> blocks = {}) {
  // Blocks follow at offset 13, each with a four-byte address and a two-byte length before its
  // data. The bytes 46 7B are model 0x7B46 with the low byte first, the same model CardRequest
  // asks for.
  Bytes f = {0xAA, 0x55, seq, ack, 0x46, 0x7B, 0x00, slot, 0x00, 0, 0, code,
             static_cast<uint8_t>(blocks.size())};
  MIO_PutLe16(&f[9], rsv);
  for (const Block& b : blocks) {
    uint8_t h[6];
    MIO_PutLe32(h, b.addr);
    MIO_PutLe16(h + 4, static_cast<uint16_t>(b.data.size()));
    f.insert(f.end(), h, h + 6);
    f.insert(f.end(), b.data.begin(), b.data.end());
  }
  // The sum starts at the sequence number, so the leading AA 55 is left out, and it is taken
  // before the two checksum bytes are appended.
  uint16_t cs = Sum(f, 2, f.size());
  f.push_back(static_cast<uint8_t>(cs));
  f.push_back(static_cast<uint8_t>(cs >> 8));
  return f;
}

// Card frames travel as the data of a packet with address 0x10000. Received packets are routed by
// address, so this is what makes the channel treat the content as a card answer.
Bytes Relay(const Bytes& frame) { return Packet(0x10000, 1, frame); }

// Request frame inside a written relay packet.
struct SentFrame {
  uint8_t seq, group, slot, code;
  uint32_t addr;
};
// Skips the 8-byte packet head and reads the request's own layout, which differs from a response:
// the slot is at offset 6 here but at 7 there. Use it only on written card requests, since a short
// register packet does not reach these offsets.
SentFrame Parse(const Bytes& pkt) {
  const uint8_t* f = pkt.data() + 8;
  return SentFrame{f[2], f[5], f[6], f[10], MIO_GetLe32(f + 12)};
}

MIO_AuxFPGAClassPrivate::Timing FastTiming() {
  MIO_AuxFPGAClassPrivate::Timing t;
  // Every test with a silent device waits this long, so it sets the running time. It must still
  // leave enough room for an injected answer to arrive on a busy machine.
  t.response = std::chrono::milliseconds(150);
  t.registerWritePause = std::chrono::microseconds(0);
  t.allCardsPause = std::chrono::microseconds(0);
  t.idleRead = std::chrono::milliseconds(1);
  return t;
}

class ChannelTest : public ::testing::Test {
 protected:
  // The largest packet the device takes; a derived fixture passes a smaller one to bring the
  // limits within easy reach.
  explicit ChannelTest(int max = 1500) : dev(max) {}
  void SetUp() override {
    channel = std::make_unique<MIO_AuxFPGAClassPrivate>(
        "gbit", &dev,
        [this](int slot) {
          // The callback can run outside the test's own thread, so tests must hold the same lock
          // when they read the list.
          std::lock_guard<std::mutex> g(errLock);
          errors.push_back(slot);
        },
        FastTiming());
  }
  void TearDown() override {
    // The channel has to go first: its callback uses errLock and errors, which are declared after
    // it and would otherwise be destroyed before it.
    channel.reset();
    // The provider is global and would outlive the test, together with anything its lambda refers
    // to.
    MIO_SetGroupSlotsProvider(nullptr);
  }

  // Only the pointer to the buffer is stored, so the buffer must outlive the request. A read puts
  // its result into that same buffer.
  st_rw_subcard_t CardRequest(uint8_t slot, uint8_t* buf, uint16_t len, int protocol = 0) {
    st_rw_subcard_t rw{};
    rw.e_protocol_type = static_cast<e_protocol_type_t>(protocol);
    rw.n_modelid = 0x7B46;
    rw.n_slot_id = slot;
    rw.n_flag = Mode_MCU;
    rw.n_addr = 0x2000900;
    rw.n_len = len;
    rw.parr_buff = buf;
    return rw;
  }

  FakeAuxDevice dev;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> channel;
  std::mutex errLock;
  std::vector<int> errors;
};

}  // namespace

// ---------------------------------------------------------------------------------------

TEST_F(ChannelTest, RegisterWriteUpToTheLimit) {
  // 1492 bytes of data and the 8-byte head make exactly the 1500 bytes the device allows.
  Bytes data(1492, 0x5A);
  ASSERT_EQ(channel->WriteToBackBoard(0xF90, data.data(), 1492), 0);
  auto written = dev.Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].size(), 1500u);
  // The last two bytes are the data length, low byte first: D4 05 is 0x05D4, or 1492.
  EXPECT_EQ(Bytes(written[0].begin(), written[0].begin() + 8),
            (Bytes{0xFD, 0x90, 0x0F, 0x00, 0x00, 0x01, 0xD4, 0x05}));

  dev.ClearWritten();
  data.push_back(0);
  // One byte more is refused before anything reaches the device, so there is no cut or split
  // write.
  EXPECT_EQ(channel->WriteToBackBoard(0xF90, data.data(), 1493), -1);
  EXPECT_TRUE(dev.Written().empty());

  EXPECT_EQ(channel->WriteToBackBoardByte(0xFF0, 0xFF), 0);
  EXPECT_EQ(dev.Written().at(0), (Bytes{0xFD, 0xF0, 0x0F, 0, 0, 0x01, 0x01, 0x00, 0xFF}));

  dev.writeResultOverride = 3;  // the device took only part of the packet
  EXPECT_EQ(channel->WriteToBackBoardByte(0xFF0, 0), -1);
}

TEST_F(ChannelTest, RegisterReadAnswers) {
  struct Case {
    const char* what;
    // An empty function stands for a device that stays silent; the handler below tests for that
    // before calling it.
    std::function<Bytes(uint32_t addr)> answer;  // empty: no answer
    int result;
    // The buffer starts as four nines, so nines afterwards prove that a failed read left the
    // caller's memory alone. Lengths that disagree give -3 and silence gives -2. A write
    // acknowledgement gives a positive code: 0 becomes 1, while 4 and 5 both become 5.
    Bytes data;
  } cases[] = {
      {"data", [](uint32_t a) { return Packet(a, 0, {1, 2, 3, 4}); }, 0, {1, 2, 3, 4}},
      {"other length", [](uint32_t a) { return Packet(a, 0, {1, 2}); }, -3, {9, 9, 9, 9}},
      {"longer than asked", [](uint32_t a) { return Packet(a, 0, {1, 2, 3, 4, 5, 6}); }, -3,
       {9, 9, 9, 9}},
      {"shorter than it says", [](uint32_t a) { return Packet(a, 0, {1, 2}, 4); }, -3,
       {9, 9, 9, 9}},
      {"write ack 4", [](uint32_t a) { return Packet(a, 1, {4, 0, 0, 0}); }, 5, {9, 9, 9, 9}},
      {"write ack 5", [](uint32_t a) { return Packet(a, 1, {5, 0, 0, 0}); }, 5, {9, 9, 9, 9}},
      {"write ack 0 fills nothing", [](uint32_t a) { return Packet(a, 1, {0, 0, 0, 0}); }, 1,
       {9, 9, 9, 9}},
      {"no answer", nullptr, -2, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    dev.onWrite = [&](const Bytes& pkt) {
      EXPECT_EQ(pkt, (Bytes{0xFD, 0x00, 0x0F, 0, 0, 0x00, 0x04, 0x00})) << c.what;
      // The answer is injected from within the write, so it can arrive before the read begins to
      // wait and must not be lost.
      if (c.answer) dev.Inject(c.answer(MIO_GetLe32(&pkt[1])));
    };
    uint8_t data[4] = {9, 9, 9, 9};
    EXPECT_EQ(channel->ReadFromBackBoard(0xF00, data, 4), c.result) << c.what;
    EXPECT_EQ(Bytes(data, data + 4), c.data) << c.what;
  }
}

TEST_F(ChannelTest, LateAnswerIsDroppedByTheNextRead) {
  uint8_t data[2] = {};
  ASSERT_EQ(channel->ReadFromBackBoard(0x100, data, 2), -2);
  // The late packet has the right address and length, so nothing in it shows that it is old. The
  // next read has to discard what is queued before it sends, or it would return AA AA.
  dev.Inject(Packet(0x100, 0, {0xAA, 0xAA}));  // the answer of the read that timed out
  // Makes sure the channel has taken in the late packet first; otherwise the test might pass
  // without a stale answer being there.
  dev.WaitDrained();
  dev.onWrite = [&](const Bytes& pkt) { dev.Inject(Packet(MIO_GetLe32(&pkt[1]), 0, {0x11, 0x22})); };
  ASSERT_EQ(channel->ReadFromBackBoard(0x100, data, 2), 0);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[1], 0x22);
}

TEST_F(ChannelTest, ErrorBitmapReportsEachSlotInAscendingOrder) {
  Bytes bitmap(16, 0);
  // The slot is eight times the byte index plus the bit number: byte 1 with 0x02 is slot 9, and
  // byte 15 with 0x80 is slot 127.
  bitmap[0] = 0x01;   // slot 0
  bitmap[1] = 0x02;   // slot 9
  bitmap[15] = 0x80;  // slot 127
  dev.Inject(Packet(0x1FFF2, 1, bitmap));
  // Only the bitmap bytes that arrived count, whatever the length field claims.
  dev.Inject(Packet(0x1FFF2, 1, {0x00, 0x04}, 16));
  // Both packets must have been processed before the list is read. The second holds two bytes and
  // adds only slot 10, from bit 2 of byte 1.
  dev.WaitDrained();
  std::lock_guard<std::mutex> g(errLock);
  EXPECT_EQ(errors, (std::vector<int>{0, 9, 127, 10}));
}

TEST_F(ChannelTest, CardSequenceStartsAtZeroAndCountsEveryFrame) {
  std::vector<uint8_t> seqs;
  dev.onWrite = [&](const Bytes& pkt) {
    SentFrame f = Parse(pkt);
    seqs.push_back(f.seq);
    // The answer repeats the request's sequence number, without which it would not be matched. A
    // read gets a block with the byte 7, a write only the acknowledgement.
    dev.Inject(Relay(f.code == 1 ? Response(f.seq, 0, f.slot)
                                 : Response(f.seq, 0, f.slot, 0, 0, {{0, {7}}})));
  };
  uint8_t b[1] = {1};
  st_rw_subcard_t w = CardRequest(22, b, 1);
  EXPECT_EQ(channel->WriteToSubCard(&w, nullptr).n_ack, 0);
  EXPECT_EQ(channel->ReadFromSubCard(&w, nullptr).n_ack, 0);
  // Sending without waiting for a response uses up a number as well, so the next write carries 3.
  EXPECT_EQ(channel->WriteToSubCardWithoutResponse(&w, nullptr), 0);
  EXPECT_EQ(channel->WriteToSubCard(&w, nullptr).n_ack, 0);
  EXPECT_EQ(seqs, (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(b[0], 7) << "read data copied";
}

TEST_F(ChannelTest, CardWriteResults) {
  struct Case {
    const char* what;
    std::function<std::vector<Bytes>(uint8_t seq, uint8_t slot)> answers;
    // A card's own error is added to 0x100, so error 3 reads 0x103 and cannot be confused with the
    // channel's negative codes: -5 for a damaged frame and -2 for no matching answer in time.
    int result;
  } cases[] = {
      {"ack 0", [](uint8_t s, uint8_t sl) { return std::vector<Bytes>{Relay(Response(s, 0, sl))}; }, 0},
      {"card error 3", [](uint8_t s, uint8_t sl) { return std::vector<Bytes>{Relay(Response(s, 3, sl))}; },
       0x103},
      {"bad checksum",
       [](uint8_t s, uint8_t sl) {
         Bytes r = Response(s, 0, sl);
         // Changes one bit of the checksum. The request ends with -5 and does not go on waiting
         // for a better frame.
         r.back() ^= 1;
         return std::vector<Bytes>{Relay(r)};
       },
       -5},
      {"previous sequence first",
       [](uint8_t s, uint8_t sl) {
         // The answer to an earlier request must be ignored without ending the wait, so the right
         // one behind it still counts. The cast lets the number wrap from 0 to 255.
         return std::vector<Bytes>{Relay(Response(static_cast<uint8_t>(s - 1), 0, sl)),
                                   Relay(Response(s, 0, sl))};
       },
       0},
      {"short and foreign frames skipped",
       [](uint8_t s, uint8_t sl) {
         // Ten bytes are too few for a response, and the second frame does not start with AA. Both
         // are passed over, and the valid frame after them decides the result.
         Bytes shortFrame = {0xAA, 0x55, s, 0, 0x46, 0x7B, 0, sl, 0, 0};
         Bytes notResponse = Response(s, 0, sl);
         notResponse[0] = 0x55;
         return std::vector<Bytes>{Relay(shortFrame), Relay(notResponse), Relay(Response(s, 0, sl))};
       },
       0},
      {"only wrong sequences", [](uint8_t s, uint8_t sl) {
         return std::vector<Bytes>{Relay(Response(static_cast<uint8_t>(s + 1), 0, sl))}; }, -2},
      {"length field beyond what arrived",
       [](uint8_t s, uint8_t sl) {
         Bytes r = Response(s, 0, sl);
         // The packet claims 20 bytes more than it has. It is dropped as a whole, so the request
         // times out with -2 and does not report a bad checksum.
         return std::vector<Bytes>{Packet(0x10000, 1, r, static_cast<int>(r.size()) + 20)};
       },
       -2},
      {"silence", [](uint8_t, uint8_t) { return std::vector<Bytes>{}; }, -2},
  };
  for (const Case& c : cases) {
    dev.onWrite = [&](const Bytes& pkt) {
      SentFrame f = Parse(pkt);
      for (Bytes& a : c.answers(f.seq, f.slot)) dev.Inject(std::move(a));
    };
    uint8_t b[3] = {1, 2, 3};
    st_rw_subcard_t w = CardRequest(22, b, 3);
    st_ack_t ack = channel->WriteToSubCard(&w, nullptr);
    EXPECT_EQ(ack.n_ack, c.result) << c.what;
  }
}

TEST_F(ChannelTest, CardReadInBothFrameVersions) {
  uint8_t rsvSeen = 0;
  dev.onWrite = [&](const Bytes& pkt) {
    SentFrame f = Parse(pkt);
    EXPECT_EQ(f.code, 0);
    if (f.slot == 22) {  // version-2 card: data after an 8-byte head
      // Inside the block, the first 8 bytes are a head whose byte 6 gives the data length, here 3.
      // The value 0x005A in the response marks it as version 2.
      Bytes block = {0, 0, 0, 0, 0, 0, 3, 0, 0xA1, 0xA2, 0xA3};
      dev.Inject(Relay(Response(f.seq, 0, 22, 0x005A, 0, {{0, block}})));
    } else {
      dev.Inject(Relay(Response(f.seq, 0, f.slot, 0, 0, {{0x28, {0xB1, 0xB2, 0xB3, 0xB4}}})));
    }
    ++rsvSeen;
  };
  uint8_t v1[4] = {};
  st_rw_subcard_t r1 = CardRequest(3, v1, 4);
  st_ack_t a1 = channel->ReadFromSubCard(&r1, nullptr);
  EXPECT_EQ(a1.n_ack, 0);
  EXPECT_EQ(a1.e_protocol_type, PROTOCOL_TYPE_VER1);
  EXPECT_EQ(Bytes(v1, v1 + 4), (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));

  // The one buffer serves both directions: it carries the command byte out and receives the data.
  // Three bytes come back, so the fourth keeps its 0.
  uint8_t v2[8] = {0x00};  // first holds the read command
  st_rw_subcard_t r2 = CardRequest(22, v2, 8, PROTOCOL_TYPE_VER2);
  r2.n_read_cmd_datalen = 1;
  st_ack_t a2 = channel->ReadFromSubCard(&r2, nullptr);
  EXPECT_EQ(a2.n_ack, 0);
  // The version reported is the one the answer was read in, which tells the caller how the data
  // was unpacked.
  EXPECT_EQ(a2.e_protocol_type, PROTOCOL_TYPE_VER2);
  EXPECT_EQ(Bytes(v2, v2 + 4), (Bytes{0xA1, 0xA2, 0xA3, 0x00}));

  // A block running past the frame is malformed, not data.
  dev.onWrite = [&](const Bytes& pkt) {
    SentFrame f = Parse(pkt);
    Bytes r = Response(f.seq, 0, f.slot, 0, 0, {{0, {1, 2, 3, 4}}});
    // The first block starts at offset 13 and its length follows the four address bytes, so this
    // is the low length byte. It now claims 64 bytes where 4 are present.
    r[17] = 0x40;  // block length
    // The checksum is computed again so that it is correct; only the check of the block length can
    // then refuse the frame with -5.
    uint16_t cs = Sum(r, 2, r.size() - 2);
    r[r.size() - 2] = static_cast<uint8_t>(cs);
    r[r.size() - 1] = static_cast<uint8_t>(cs >> 8);
    dev.Inject(Relay(r));
  };
  uint8_t v3[4] = {};
  st_rw_subcard_t r3 = CardRequest(3, v3, 4);
  EXPECT_EQ(channel->ReadFromSubCard(&r3, nullptr).n_ack, -5);
}

TEST_F(ChannelTest, EmptySlotModelSendsNothing) {
  uint8_t b[2] = {};
  st_rw_subcard_t rw = CardRequest(5, b, 2);
  // For this model nothing is sent, but the results differ: a read and a write without response
  // give 0, while a write that expects an answer gives -4.
  rw.n_modelid = 0x7501;
  EXPECT_EQ(channel->ReadFromSubCard(&rw, nullptr).n_ack, 0);
  EXPECT_EQ(channel->WriteToSubCard(&rw, nullptr).n_ack, -4);
  EXPECT_EQ(channel->WriteToSubCardWithoutResponse(&rw, nullptr), 0);
  EXPECT_TRUE(dev.Written().empty());
  EXPECT_EQ(channel->WriteToSubCard(nullptr, nullptr).n_ack, -1);
}

// Slot 255 or group 255 addresses every card, whatever group code the request carries: no
// member answers are awaited and nothing is stored under a handle.
TEST_F(ChannelTest, WriteToSlotOrGroup255GoesToAllCardsWithoutWaiting) {
  int providerCalls = 0;
  MIO_SetGroupSlotsProvider([&](uint8_t group) {
    ++providerCalls;
    return group == 7 ? std::vector<uint8_t>{20, 22, 24} : std::vector<uint8_t>{};
  });
  // Two members answer, 24 stays silent: a group wait would end in a handle after the time-out.
  dev.onWrite = [&](const Bytes& pkt) {
    for (uint8_t s : {20, 22}) dev.Inject(Relay(Response(Parse(pkt).seq, 0, s)));
  };
  struct Case {
    const char* what;
    uint8_t group, slot;
  } cases[] = {
      {"slot 255, no group", 0, 255},
      {"slot 255 with a group code", 7, 255},
      {"group 255 to one slot", 255, 20},
  };
  for (const Case& c : cases) {
    dev.ClearWritten();
    providerCalls = 0;
    uint8_t b[1] = {0};
    // A new request for each row, because the call changes the caller's group and slot to 255.
    st_rw_subcard_t rw = CardRequest(c.slot, b, 1);
    rw.n_group_id = c.group;
    EXPECT_EQ(channel->WriteToSubCard(&rw, nullptr).n_ack, 0) << c.what;
    EXPECT_EQ(rw.n_group_id, 255) << c.what;
    EXPECT_EQ(rw.n_slot_id, 255) << c.what;
    EXPECT_EQ(providerCalls, 0) << c.what << ": no member list is fetched";
    ASSERT_EQ(dev.Written().size(), 1u) << c.what;
    // The frame sent still carries the slot that was asked for, so in the last row it holds 20
    // although the request now says 255.
    EXPECT_EQ(Parse(dev.Written().at(0)).slot, c.slot) << c.what;
    // 512 plus the sequence number is the handle a group write would have used; -101 says that
    // nothing is stored under it.
    EXPECT_EQ(BUSL_AuxGetSubCardAck(512 + Parse(dev.Written().at(0)).seq, 20), -101) << c.what;
  }
}

TEST_F(ChannelTest, GroupWriteCollectsOneAnswerPerMember) {
  MIO_SetGroupSlotsProvider([](uint8_t group) {
    return group == 7 ? std::vector<uint8_t>{20, 22, 24} : std::vector<uint8_t>{};
  });
  // The members are 20, 22 and 24. The answer from 30 must neither be stored nor take the place of
  // a missing member.
  std::vector<uint8_t> answering = {30, 20, 22};  // 30 is no member; 24 stays silent
  uint8_t ack22 = 0;
  uint8_t groupSent = 0;
  dev.onWrite = [&](const Bytes& pkt) {
    SentFrame f = Parse(pkt);
    groupSent = f.group;
    for (uint8_t s : answering) dev.Inject(Relay(Response(f.seq, s == 22 ? ack22 : 0, s)));
  };
  uint8_t b[5] = {};
  st_rw_subcard_t rw = CardRequest(20, b, 5);
  rw.n_group_id = 7;
  // Since 24 stays silent, the write waits for the time-out and returns a handle, 512 plus
  // sequence number 0, under which each member's result can be looked up. Silence is stored as -2;
  // a slot outside the group gives -101.
  int handle = channel->WriteToSubCard(&rw, nullptr).n_ack;
  EXPECT_EQ(groupSent, 7);
  EXPECT_EQ(handle, 512 + 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 20), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 22), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 24), -2);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 30), -101);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle + 1, 20), -101);

  // The order of the answers does not matter. When all members acknowledge with 0 the write
  // returns 0 itself and no handle is needed.
  answering = {24, 22, 20};
  EXPECT_EQ(channel->WriteToSubCard(&rw, nullptr).n_ack, 0) << "every member acknowledged";
  EXPECT_EQ(BUSL_AuxGetSubCardAck(512 + 1, 20), -101) << "nothing stored";

  // All members answer this time, but one reports an error, and that alone is enough to produce a
  // handle. The error is stored as 0x100 plus 5.
  ack22 = 5;
  handle = channel->WriteToSubCard(&rw, nullptr).n_ack;
  EXPECT_EQ(handle, 512 + 2);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 22), 0x105);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 24), 0);

  // The provider returns an empty list for this group, so there is no one to wait for.
  rw.n_group_id = 9;  // no members: the send's result
  EXPECT_EQ(channel->WriteToSubCard(&rw, nullptr).n_ack, 0);
}

TEST(GroupResults, TwoChannelsKeepTheirOwnResultsUnderOneHandle) {
  MIO_SetGroupSlotsProvider([](uint8_t group) {
    return group == 1 ? std::vector<uint8_t>{1, 3} : std::vector<uint8_t>{20, 22};
  });
  FakeAuxDevice spiDev(1024), gbitDev(1500);
  // Declared after the devices so that the channels are destroyed first, while the devices they
  // use still exist.
  MIO_AuxFPGAClassPrivate spi("spi", &spiDev, nullptr, FastTiming());
  MIO_AuxFPGAClassPrivate gbit("gbit", &gbitDev, nullptr, FastTiming());
  // The first member of each group answers, the second stays silent.
  spiDev.onWrite = [&](const Bytes& p) { spiDev.Inject(Relay(Response(Parse(p).seq, 0, 1))); };
  gbitDev.onWrite = [&](const Bytes& p) { gbitDev.Inject(Relay(Response(Parse(p).seq, 0, 20))); };
  uint8_t b[1] = {};
  st_rw_subcard_t a{};
  a.n_modelid = 0x7B00;
  a.n_group_id = 1;
  a.n_len = 1;
  a.parr_buff = b;
  st_rw_subcard_t o = a;
  o.n_group_id = 2;
  int h1 = 0, h2 = 0;
  // One write runs in a second thread so that both group waits overlap and their results are
  // stored at about the same time.
  std::thread t([&] { h1 = spi.WriteToSubCard(&a, nullptr).n_ack; });
  h2 = gbit.WriteToSubCard(&o, nullptr).n_ack;
  t.join();
  // Each channel counts its own sequence from 0, so both return 512. The lookup then has to find
  // the result by slot, which works here because the two groups have no slot in common.
  ASSERT_EQ(h1, 512);
  ASSERT_EQ(h2, 512);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(512, 1), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(512, 3), -2);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(512, 20), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(512, 22), -2);
  // This test has no fixture to clear the global provider, so it does so itself.
  MIO_SetGroupSlotsProvider(nullptr);
}

namespace {
class SmallChannelTest : public ChannelTest {
 protected:
  // With 200 bytes as the maximum, the limits in the table come to small numbers: 171 for a read
  // and 172 for a write.
  SmallChannelTest() : ChannelTest(200) {}
};
}  // namespace

TEST_F(SmallChannelTest, CardDataLimits) {
  dev.onWrite = [&](const Bytes& pkt) {
    SentFrame f = Parse(pkt);
    dev.Inject(Relay(Response(f.seq, 0, f.slot)));
  };
  Bytes buf(300, 0);
  struct Case {
    const char* what;
    bool read;
    int protocol;
    uint16_t len;
    // The rows come in pairs on either side of a limit. A version-2 write has less room than a
    // version-1 write of the same length: 170 bytes are refused although 172 pass in version 1,
    // and 164 fit.
    bool sent;
  } cases[] = {
      {"read MAX-29", true, 0, 171, true},
      {"read MAX-28", true, 0, 172, false},
      {"write MAX-28", false, 0, 172, true},
      {"write MAX-27", false, 0, 173, false},
      {"v2 write whose frame exceeds MAX-8", false, 1, 170, false},
      {"v2 write that fits", false, 1, 164, true},
  };
  for (const Case& c : cases) {
    dev.ClearWritten();
    st_rw_subcard_t rw = CardRequest(22, buf.data(), c.len, c.protocol);
    int r = c.read ? channel->ReadFromSubCard(&rw, nullptr).n_ack
                   : channel->WriteToSubCard(&rw, nullptr).n_ack;
    // The count of written packets is checked as well as the result, because a refused request
    // must fail before it reaches the device.
    EXPECT_EQ(dev.Written().size(), c.sent ? 1u : 0u) << c.what;
    EXPECT_EQ(r, c.sent ? 0 : -1) << c.what;
    if (c.sent) {
      EXPECT_LE(dev.Written()[0].size(), 200u) << c.what;
    }
  }
  // A refused frame used no sequence number: six cases, three sent.
  dev.ClearWritten();
  uint8_t one[1] = {};
  st_rw_subcard_t rw = CardRequest(22, one, 1);
  channel->WriteToSubCard(&rw, nullptr);
  EXPECT_EQ(Parse(dev.Written().at(0)).seq, 3);
}

TEST(ChannelWithoutDevice, EveryOperationFails) {
  // A missing device is allowed at construction and shows up as -1 from every operation, including
  // the write that expects no response.
  MIO_AuxFPGAClassPrivate channel("spi", nullptr, nullptr, FastTiming());
  uint8_t b[4] = {};
  st_rw_subcard_t rw{};
  rw.n_modelid = 0x7B00;
  rw.n_len = 4;
  rw.parr_buff = b;
  EXPECT_EQ(channel.WriteToBackBoard(1, b, 4), -1);
  EXPECT_EQ(channel.ReadFromBackBoard(1, b, 4), -1);
  EXPECT_EQ(channel.ReadFromSubCard(&rw, nullptr).n_ack, -1);
  EXPECT_EQ(channel.WriteToSubCard(&rw, nullptr).n_ack, -1);
  EXPECT_EQ(channel.WriteToSubCardWithoutResponse(&rw, nullptr), -1);
}

TEST(ChannelConcurrency, OneRequestOutstandingPerChannel) {
  FakeAuxDevice dev(1500);
  MIO_AuxFPGAClassPrivate channel("gbit", &dev, nullptr, FastTiming());
  std::mutex m;
  std::condition_variable cv;
  std::vector<Bytes> pending;
  std::atomic<int> outstanding{0}, maxOutstanding{0};
  std::atomic<bool> stop{false};
  dev.onWrite = [&](const Bytes& pkt) {
    int now = ++outstanding;
    int prev = maxOutstanding.load();
    // Raises the maximum without a lock. When another thread changed it first, the exchange loads
    // the newer value into prev and the loop ends once that is no smaller than now.
    while (now > prev && !maxOutstanding.compare_exchange_weak(prev, now)) {
    }
    std::lock_guard<std::mutex> g(m);
    pending.push_back(pkt);
    cv.notify_all();
  };
  // Answers each request a little later, from its own thread.
  std::thread answerer([&] {
    std::unique_lock<std::mutex> g(m);
    while (!stop) {
      // The 5 ms limit lets the thread notice "stop" even when no further request comes to wake
      // it.
      cv.wait_for(g, std::chrono::milliseconds(5), [&] { return !pending.empty(); });
      while (!pending.empty()) {
        Bytes p = pending.front();
        pending.erase(pending.begin());
        // The lock is released before the sleep and the answer, so the write handler can queue
        // another request meanwhile. The packet was copied out and removed beforehand.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Counted down before the answer goes out. In the other order, a reader woken by the
        // answer could send its next request first, and the maximum would wrongly show 2.
        --outstanding;
        dev.Inject(Packet(MIO_GetLe32(&p[1]), 0, {0x01, 0x02}));
        g.lock();
      }
    }
  });
  auto reader = [&] {
    for (int i = 0; i < 5; ++i) {
      uint8_t d[2] = {};
      EXPECT_EQ(channel.ReadFromBackBoard(0x100, d, 2), 0);
    }
  };
  // Two readers with five reads each compete for one channel; the second must wait until the first
  // has its answer, or the maximum would exceed 1.
  std::thread t1(reader), t2(reader);
  t1.join();
  t2.join();
  // Set only after both readers have finished, since a read still waiting would otherwise be left
  // without an answer.
  stop = true;
  answerer.join();
  EXPECT_EQ(maxOutstanding.load(), 1);
}

TEST(AuxErrSignal, SlotReachesAListenerOfTheHub) {
  qv_sigslot_init();
  QVThreadContextPtr ctx = qv_thread_context_new();
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> slots;
  // Registered before the loop starts and before anything is emitted, so neither slot can be
  // missed.
  qv_sigslot_listen(ctx.get(), "aux-err", [&](void* data) {
    std::lock_guard<std::mutex> g(m);
    // The slot number itself travels in the pointer value, so the pointer must not be followed.
    // Slot 0 arrives as a null pointer and is still a valid report.
    slots.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    cv.notify_all();
  });
  std::thread listener([&] { qv_sigslot_run(ctx.get()); });
  MIO_EmitAuxErr(23);
  MIO_EmitAuxErr(0);
  {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(2), [&] { return slots.size() == 2; }));
    EXPECT_EQ(slots, (std::vector<int>{23, 0}));
  }
  // The order matters: stop makes the loop return, join waits until it has, and only then may the
  // context be deleted.
  qv_thread_context_stop(ctx.get());
  listener.join();
  qv_thread_context_delete(std::move(ctx));
}

TEST(ResponseQueue, HoldsAtMost101AndDropsTheOldest) {
  AuxResponsePkgQueue q("FPGA");
  for (int i = 0; i < 150; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    // The byte lives for one pass only, so the package has to hold its own copy for the later
    // check to read 49.
    q.push(std::make_unique<AuxPkg>(&b, 1));
  }
  EXPECT_EQ(q.size(), 101u);
  // A deadline of now is enough, because an entry that is already queued is returned without
  // waiting. Of the 150 pushed, the first 49 (0 to 48) were dropped to keep 101, so 49 is the
  // oldest left.
  auto first = q.pop(std::chrono::steady_clock::now());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data()[0], 49);
  q.clear();
  auto start = std::chrono::steady_clock::now();
  // The limit is a point in time and not a duration. On an empty queue, pop waits until that
  // moment and then returns null.
  EXPECT_EQ(q.pop(start + std::chrono::milliseconds(20)), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}
