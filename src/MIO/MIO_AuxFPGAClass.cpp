// Auxiliary-FPGA channel: packets, response queues, receive thread and card operations.
#include "MIO/MIO_AuxFPGAClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "MIO/MIO_AuxErrSignal.h"
#include "MIO/MIO_AuxPacket.h"
#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_NoDestructor.h"
#include "MIO/MIO_SubCardFrame.h"
#include "MIO/MIO_Util.h"
#include "platform/Platform.h"

namespace {

constexpr size_t kReadBufferSize = 1514;

// Results of group writes, per channel and handle. The two channels number their frames
// independently and may run group writes at the same time (input-card and output-card
// upgrades), so a result replaces only its own channel's entry for that handle.
class GroupResultTable {
 public:
  void Store(const void* channel, int handle, std::map<int, int> results) {
    std::lock_guard<std::mutex> guard(mLock);
    mTable[{channel, handle}] = std::move(results);
  }
  int Find(int handle, int slot) {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& [key, results] : mTable) {
      if (key.second != handle) continue;
      if (auto it = results.find(slot); it != results.end()) return it->second;
    }
    return -101;
  }
  void Forget(const void* channel) {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mTable.begin(); it != mTable.end();) {
      it = it->first.first == channel ? mTable.erase(it) : std::next(it);
    }
  }

 private:
  std::mutex mLock;
  std::map<std::pair<const void*, int>, std::map<int, int>> mTable;
};

GroupResultTable& Groups() {
  static MIO_NoDestructor<GroupResultTable> table;
  return *table;
}

std::mutex gGroupSlotsLock;
MIO_GroupSlotsFn gGroupSlots;

std::vector<uint8_t> GroupSlots(uint8_t group) {
  MIO_GroupSlotsFn fn;
  {
    std::lock_guard<std::mutex> guard(gGroupSlotsLock);
    fn = gGroupSlots;
  }
  return fn ? fn(group) : std::vector<uint8_t>{};
}

}  // namespace

void MIO_SetGroupSlotsProvider(MIO_GroupSlotsFn fn) {
  std::lock_guard<std::mutex> guard(gGroupSlotsLock);
  gGroupSlots = std::move(fn);
}

int BUSL_AuxGetSubCardAck(int handle, int slot) { return Groups().Find(handle, slot); }

MIO_AuxFPGAClassPrivate::MIO_AuxFPGAClassPrivate(std::string name, MIO_IODevice* device,
                                                 MIO_CardErrorFn onCardError, Timing timing)
    : mDevice(device),
      mMax(device != nullptr ? device->MAX_PKG_LEN : 0),
      mTiming(timing),
      mOnCardError(std::move(onCardError)),
      mDevName(std::move(name)),
      mTxBuf(static_cast<size_t>(mMax)),
      mThread([this] { ReceiveLoop(); }) {}

MIO_AuxFPGAClassPrivate::~MIO_AuxFPGAClassPrivate() {
  mStop = true;
  if (mThread.joinable()) mThread.join();
  Groups().Forget(this);
}

// ---------------------------------------------------------------------------------------
// Receive thread

void MIO_AuxFPGAClassPrivate::ReceiveLoop() {
  if (mDevice == nullptr) {
    LOG_ERROR("%s-io-dev is null.\n", mDevName.c_str());
    return;
  }
  uint8_t buf[kReadBufferSize];
  while (!mStop) {
    memset(buf, 0, sizeof buf);
    int n = mDevice->read(buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(mTiming.idleRead);
      continue;
    }
    Route(buf, static_cast<size_t>(n));
  }
}

void MIO_AuxFPGAClassPrivate::Route(const uint8_t* pkt, size_t n) {
  if (n < aux_packet::kHeadSize) {
    LOG_ERROR("%s: aux packet of %zu bytes dropped", mDevName.c_str(), n);
    return;
  }
  const uint32_t addr = aux_packet::GetAddr(pkt);
  const size_t said = aux_packet::GetLength(pkt);
  const size_t present = n - aux_packet::kHeadSize;
  if (addr == aux_packet::kAddrSubCardResponse || addr == aux_packet::kAddrSubCardRelay) {
    if (said > present) {
      LOG_ERROR("%s: card response of %zu bytes announces %zu, dropped", mDevName.c_str(),
                present, said);
      return;
    }
    MIO_IODebugPrint(mDevName.c_str(), "push pkg to aux subcard queue ...");
    mSubCardResponsePkgQueue.push(
        std::make_unique<AuxSubCardResponsePkg>(pkt + aux_packet::kDataOffset, said));
    return;
  }
  if (addr == aux_packet::kAddrErrorBitmap) {
    // Only the bitmap bytes that actually arrived count.
    size_t bytes = std::min({said, present, aux_packet::kErrorBitmapBytes});
    const uint8_t* bitmap = pkt + aux_packet::kDataOffset;
    for (size_t b = 0; b < bytes; ++b) {
      for (int i = 0; i < 8; ++i) {
        if ((bitmap[b] >> i) & 1) {
          if (mOnCardError) mOnCardError(static_cast<int>(b * 8 + i));
        }
      }
    }
    return;
  }
  mFPGAResponsePkgQueue.push(std::make_unique<AuxFPGAResponsePkg>(pkt, n));
}

// ---------------------------------------------------------------------------------------
// Register operations

int MIO_AuxFPGAClassPrivate::SendPacket(uint32_t addr, uint8_t code, uint16_t len,
                                        const uint8_t* data) {
  const size_t dataBytes = code == aux_packet::kCodeWrite ? len : 0;
  const size_t total = aux_packet::kHeadSize + dataBytes;
  if (total > mTxBuf.size()) return -1;
  aux_packet::PutHead(mTxBuf.data(), addr, code, len);
  if (dataBytes > 0) memcpy(mTxBuf.data() + aux_packet::kDataOffset, data, dataBytes);
  int n = mDevice->write(mTxBuf.data(), static_cast<int>(total));
  return n == static_cast<int>(total) ? 0 : -1;
}

int MIO_AuxFPGAClassPrivate::WriteToBackBoard(uint32_t addr, const uint8_t* data, uint16_t len) {
  if (mDevice == nullptr || (data == nullptr && len > 0)) return -1;
  std::lock_guard<std::mutex> guard(mMutex);
  int ret = -1;
  if (len <= getAuxRequestMaxDataLen()) ret = SendPacket(addr, aux_packet::kCodeWrite, len, data);
  MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxBoardWriteBuffer ok");
  // Paces consecutive register writes.
  std::this_thread::sleep_for(mTiming.registerWritePause);
  return ret;
}

int MIO_AuxFPGAClassPrivate::WriteToBackBoardByte(uint32_t addr, uint8_t value) {
  return WriteToBackBoard(addr, &value, 1);
}

int MIO_AuxFPGAClassPrivate::ReadFromBackBoard(uint32_t addr, uint8_t* data, uint16_t len) {
  if (mDevice == nullptr || (data == nullptr && len > 0)) return -1;
  std::lock_guard<std::mutex> guard(mMutex);
  mFPGAResponsePkgQueue.clear();  // stale answers of earlier reads
  MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxBoardReadBuffer addr=%x", addr);
  int ret = -1;
  if (len <= getAuxRequestMaxDataLen()) ret = SendPacket(addr, aux_packet::kCodeRead, len, nullptr);
  if (ret == 0) {
    std::unique_ptr<AuxPkg> pkg = mFPGAResponsePkgQueue.pop(Clock::now() + mTiming.response);
    const auto* answer = static_cast<const AuxFPGAResponsePkg*>(pkg.get());
    if (answer == nullptr) {
      LOG_ERROR("AuxBaseRead: timeout.\n");
      ret = -2;
    } else if (answer->getDataLen() != len) {
      LOG_ERROR("AuxBaseRead: recv len err.\n");
      ret = -3;
    } else if (answer->getCode() == aux_packet::kCodeWrite) {
      // A write acknowledgement carries no data: even an acknowledge of 0 leaves data unfilled.
      ret = answer->getAck() | 1;
    } else if (answer->length() < aux_packet::kHeadSize + len) {
      LOG_ERROR("AuxBaseRead: recv len err.\n");
      ret = -3;
    } else {
      if (len > 0) memcpy(data, answer->getData(), len);
      ret = 0;
      if (MIO_IODebugOn(mDevName.c_str())) {
        MIO_IODebugPrint(mDevName.c_str(), "Ack:%d\nAddr:%d\nCode:%d\nDataLen:%d\naux recv pkg:",
                         answer->getAck(), answer->getAddr(), answer->getCode(),
                         answer->getDataLen());
        MIO_Util::print_array("", answer->data(), answer->length());
      }
    }
  }
  if (ret != 0) {
    MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxBoardReadBuffer err(%d)", ret);
  } else {
    MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxBoardReadBuffer ok");
  }
  return ret;
}

// ---------------------------------------------------------------------------------------
// Card operations

uint32_t MIO_AuxFPGAClassPrivate::ShownAddr(const st_rw_subcard_t& rw,
                                            const st_tlv_data_head_t* head) const {
  return head != nullptr && head->b_has_data_head ? head->n_addr : rw.n_addr;
}

int MIO_AuxFPGAClassPrivate::SendSubCardFrame(const st_rw_subcard_t& rw,
                                              const st_tlv_data_head_t* head, uint8_t code) {
  st_send_request_t req{};
  req.n_modelid = rw.n_modelid;
  req.n_group_id = rw.n_group_id;
  req.n_slot_id = rw.n_slot_id;
  req.n_flag = rw.n_flag;
  req.n_code = code;
  req.n_addr = rw.n_addr;
  req.parr_buff = rw.parr_buff;
  req.n_len = rw.n_len;
  req.n_read_cmd_datalen = rw.n_read_cmd_datalen;
  req.n_protocol_type = rw.e_protocol_type;
  // A version-2 frame is longer than the data limits allow for: check the whole frame.
  const size_t frameLen = SubCardRequestFrameLength(req, head);
  if (frameLen > static_cast<size_t>(getAuxRequestMaxDataLen())) {
    LOG_ERROR("%s: card frame of %zu bytes does not fit a packet", mDevName.c_str(), frameLen);
    return -1;
  }
  const uint8_t seq = static_cast<uint8_t>(mPkgSeq + 1);
  uint8_t* frame = mTxBuf.data() + aux_packet::kHeadSize;
  if (BuildSubCardRequestFrame(req, head, seq, frame, mTxBuf.size() - aux_packet::kHeadSize) == 0)
    return -1;
  mPkgSeq = seq;
  aux_packet::PutHead(mTxBuf.data(), aux_packet::kAddrSubCardRelay, aux_packet::kCodeWrite,
                      static_cast<uint16_t>(frameLen));
  const int total = static_cast<int>(aux_packet::kHeadSize + frameLen);
  return mDevice->write(mTxBuf.data(), total) == total ? 0 : -1;
}

int MIO_AuxFPGAClassPrivate::WaitSubCardResponse(Clock::time_point deadline, uint8_t* dest,
                                                 size_t want, e_protocol_type_t* version) {
  for (;;) {
    std::unique_ptr<AuxPkg> pkg = mSubCardResponsePkgQueue.pop(deadline);
    if (!pkg) {
      LOG_ERROR("AuxFPGAResponse: timeout\n");
      return -2;
    }
    if (pkg->length() == 0) {
      LOG_ERROR("AuxFPGAResponse: invalid pkg\n");
      continue;
    }
    const SubCardResponseView rsp = static_cast<const AuxSubCardResponsePkg*>(pkg.get())->frame();
    // Too short for a head and a checksum, or not a response at all.
    if (!rsp.IsWellFormed()) continue;
    mLastId = rsp.getSlotID();
    MIO_IODebugDump(mDevName.c_str(), "sub card recv pkg:", rsp.data(), rsp.length());
    if (rsp.calculSum() != rsp.getChecksum()) {
      MIO_Util::print_array("", pkg->data(), pkg->length());
      LOG_ERROR("checksum err(%d):\n", rsp.getCode());
      LOG_ERROR("my : %02x ,their : %02x\n", rsp.calculSum(), rsp.getChecksum());
      return -5;
    }
    if (rsp.getPkgSeq() != mPkgSeq) {
      LOG_ERROR("Recv aux sub card response invalid\n");
      LOG_ERROR("%s: Desire seq(%d)\n", mDevName.c_str(), mPkgSeq);
      LOG_ERROR("Recv   seq(%d),model_id(%x),slot_id(%d)\n", rsp.getPkgSeq(), rsp.getModelId(),
                rsp.getSlotID());
      continue;
    }
    *version = rsp.IsVersion2() ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
    if (rsp.getAck() != 0) {
      LOG_ERROR("getSlotID:%d get_rsv:%.2x", rsp.getSlotID(), rsp.get_rsv());
      return 0x100 | rsp.getAck();
    }
    if (rsp.getCode() == subcard_frame::kCodeRead && dest != nullptr) {
      if (rsp.CopyReadData(dest, want) < 0) {
        LOG_ERROR("%s: card response of slot %d has a malformed data block", mDevName.c_str(),
                  rsp.getSlotID());
        return -5;
      }
    }
    return 0;
  }
}

st_ack_t MIO_AuxFPGAClassPrivate::ReadFromSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) {
  st_ack_t ack{-1, PROTOCOL_TYPE_VER1};
  if (rw == nullptr || (rw->parr_buff == nullptr && (rw->n_len > 0 || rw->n_read_cmd_datalen > 0)))
    return ack;
  if (rw->n_modelid == kModelIdEmptySlot) return st_ack_t{0, PROTOCOL_TYPE_VER1};
  if (mDevice == nullptr) return ack;

  std::lock_guard<std::mutex> guard(mMutex);
  mSubCardResponsePkgQueue.clear();
  MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxFPGA_read modelId=%x,slotId=%d,addr=%x",
                   rw->n_modelid, rw->n_slot_id, ShownAddr(*rw, head));
  int ret = -1;
  if (rw->n_len <= subCardReadMaxDataLen()) {
    ret = SendSubCardFrame(*rw, head, subcard_frame::kCodeRead);
    if (ret == 0) {
      ret = WaitSubCardResponse(Clock::now() + mTiming.response, rw->parr_buff, rw->n_len,
                                &ack.e_protocol_type);
    }
  }
  if (ret != 0) {
    LOG_ERROR("MIO_AuxFPGA_read: failured(modelId=%x,slotId=%d,addr=%x,ret=[%d|%x])\n",
              rw->n_modelid, rw->n_slot_id, rw->n_addr, ret, static_cast<unsigned>(ret));
  } else {
    MIO_IODebugPrint(mDevName.c_str(), "(OK):MIO_AuxFPGA_read: ok(modelId=%x,slotId=%d,addr=%x )",
                     rw->n_modelid, rw->n_slot_id, rw->n_addr);
  }
  ack.n_ack = ret;
  return ack;
}

st_ack_t MIO_AuxFPGAClassPrivate::WriteToSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) {
  st_ack_t ack{-1, PROTOCOL_TYPE_VER1};
  if (rw == nullptr || (rw->parr_buff == nullptr && rw->n_len > 0)) return ack;
  if (rw->n_modelid == kModelIdEmptySlot) return st_ack_t{-4, PROTOCOL_TYPE_VER1};
  if (mDevice == nullptr) return ack;

  // Slot or group 255 means every card, whatever group code comes with it; only the rest
  // collects member answers.
  const bool allCards = rw->n_group_id == kGroupAll || rw->n_slot_id == kSlotAll;
  const bool isGroup = !allCards && rw->n_group_id >= 1 && rw->n_group_id <= 254;
  // Fetched before the channel mutex: the slot-group lock is never taken inside it.
  const std::vector<uint8_t> members = isGroup ? GroupSlots(rw->n_group_id) : std::vector<uint8_t>{};

  std::lock_guard<std::mutex> guard(mMutex);
  mSubCardResponsePkgQueue.clear();
  MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxFPGA_write modelId=%x,slotId=%d,addr=%x",
                   rw->n_modelid, rw->n_slot_id, ShownAddr(*rw, head));
  int ret = -1;
  if (rw->n_len <= subCardWriteMaxDataLen()) {
    MIO_IODebugPrint(mDevName.c_str(), "Write Sub card request(%d)...",
                     static_cast<uint8_t>(mPkgSeq + 1));
    ret = SendSubCardFrame(*rw, head, subcard_frame::kCodeWrite);
  }
  if (allCards) {
    rw->n_group_id = kGroupAll;
    rw->n_slot_id = kSlotAll;
  }

  if (isGroup) {
    MIO_IODebugDump(mDevName.c_str(), "aux group : ", members.data(), members.size());
    std::map<int, int> results;
    size_t collected = 0;
    int last = ret;
    // One budget for the whole collection, so that a silent member costs 3 s, not more.
    const Clock::time_point deadline = Clock::now() + mTiming.response;
    while (collected < members.size()) {
      int r = WaitSubCardResponse(deadline, nullptr, 0, &ack.e_protocol_type);
      MIO_IODebugPrint(mDevName.c_str(), "Recv Sub card response(seq:%d,ret=[%d|%x])", mPkgSeq, r,
                       static_cast<unsigned>(r));
      if (r == -2) {
        LOG_ERROR("group recv pkg timeout!!!\n");
        break;
      }
      MIO_IODebugPrint(mDevName.c_str(), "group recv pkg slotid=%d,ret=[%d][%x]", mLastId, r,
                       static_cast<unsigned>(r));
      for (uint8_t m : members) {
        if (m == mLastId) {
          if (results.find(m) == results.end()) ++collected;
          results[m] = r;
          last = r;
          break;
        }
      }
    }
    bool allOk = true;
    for (uint8_t m : members) {
      if (results.find(m) == results.end()) {
        LOG_ERROR("group recv pkg slotid=%d,timeout!!!\n", m);
        results[m] = -2;
      }
      if (results[m] != 0) allOk = false;
    }
    if (!allOk) {
      ret = mPkgSeq + 512;
      Groups().Store(this, ret, std::move(results));
    } else if (!members.empty()) {
      ret = last;
    }
  } else if (ret == 0 && rw->n_group_id == 0) {
    ret = WaitSubCardResponse(Clock::now() + mTiming.response, nullptr, 0, &ack.e_protocol_type);
    MIO_IODebugPrint(mDevName.c_str(), "Recv Sub card response(seq:%d,ret=[%d|%x])", mPkgSeq, ret,
                     static_cast<unsigned>(ret));
  } else if (ret == 0 && rw->n_group_id == kGroupAll) {
    std::this_thread::sleep_for(mTiming.allCardsPause);
  }

  const uint32_t shown = ShownAddr(*rw, head);
  if (ret == -2) {
    LOG_ERROR("(ERROR):MIO_AuxFPGA_write: timeout(modelId=%x,slotId=%d,addr=%x)\n", rw->n_modelid,
              rw->n_slot_id, shown);
  } else if (ret != 0) {
    LOG_ERROR("(ERROR):MIO_AuxFPGA_write: err (groupId=%d, modelId=%x,slotId=%d,addr=%x) "
              "ret=(%d|0x%x)\n",
              rw->n_group_id, rw->n_modelid, rw->n_slot_id, shown, ret, static_cast<unsigned>(ret));
  } else {
    MIO_IODebugPrint(mDevName.c_str(), "(OK):MIO_AuxFPGA_write: ok(modelId=%x,slotId=%d,addr=%x)",
                     rw->n_modelid, rw->n_slot_id, shown);
  }
  ack.n_ack = ret;
  return ack;
}

int MIO_AuxFPGAClassPrivate::WriteToSubCardWithoutResponseWait(st_rw_subcard_t* rw,
                                                               st_tlv_data_head_t* head,
                                                               uint32_t wait_us) {
  if (rw == nullptr || (rw->parr_buff == nullptr && rw->n_len > 0)) return -1;
  if (rw->n_modelid == kModelIdEmptySlot) return 0;
  if (mDevice == nullptr) return -1;
  std::lock_guard<std::mutex> guard(mMutex);
  mSubCardResponsePkgQueue.clear();
  MIO_IODebugPrint(mDevName.c_str(), "MIO_AuxFPGA_writeWithoutResponse modelId=%x,slotId=%d,addr=%x",
                   rw->n_modelid, rw->n_slot_id, ShownAddr(*rw, head));
  int ret = -1;
  if (rw->n_len <= subCardWriteMaxDataLen()) ret = SendSubCardFrame(*rw, head, subcard_frame::kCodeWrite);
  // Paces the next request on this channel; answers sent anyway stay queued until then.
  if (ret == 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
  return ret;
}

int MIO_AuxFPGAClassPrivate::WriteToSubCardWithoutResponse(st_rw_subcard_t* rw,
                                                           st_tlv_data_head_t* head) {
  return WriteToSubCardWithoutResponseWait(rw, head, 1000);
}

// ---------------------------------------------------------------------------------------
// Channel registry

namespace {

std::mutex gChannelsLock;
std::map<std::string, std::unique_ptr<MIO_AuxFPGAClassPrivate>>& Channels() {
  static MIO_NoDestructor<std::map<std::string, std::unique_ptr<MIO_AuxFPGAClassPrivate>>> channels;
  return *channels;
}

}  // namespace

MIO_AuxFPGAClass* MIO_GetAuxFPGAClassInstance(const std::string& name) {
  std::lock_guard<std::mutex> guard(gChannelsLock);
  auto& channels = Channels();
  if (auto it = channels.find(name); it != channels.end() && it->second) return it->second.get();
  printf("init io device(%s)...\n", name.c_str());
  std::string deviceName = name;
  if (platform::AuxLinkIsUdp() && (name == "spi" || name == "gbit")) deviceName = "dummy-" + name;
  MIO_IODevice* device = MIO_IODevice::getIODeviceByIOModuleName(deviceName);
  auto channel = std::make_unique<MIO_AuxFPGAClassPrivate>(name, device, MIO_EmitAuxErr);
  MIO_AuxFPGAClass* result = channel.get();
  channels[name] = std::move(channel);
  return result;
}
