// Byte block and the packet-framing ring buffer.
#include "MIO/MIO_ByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "MIO/MIO_Log.h"

using namespace mio_frame;

bool BytesClass::SetDataLength(int len) {
  if (len < 0 || len > length) return false;
  dataLength = len;
  return true;
}

void BytesClass::Init(int len) {
  len = std::max(len, 0);
  data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(len ? len : 1));
  length = len;
  dataLength = 0;
}

void BytesClass::Dispose() {
  data.reset();
  length = 0;
  dataLength = 0;
}

BytesPtr BytesClassCreate() { return std::make_unique<BytesClass>(); }

ByteBufferPtr ByteBufferClassCreate() { return std::make_unique<ByteBufferClass>(); }

void ByteBufferClass::Init(int length) {
  std::lock_guard<std::mutex> guard(mutex);
  bytes = BytesClassCreate();
  bytes->Init(length);
  bufferlength = bytes->GetLength();
  datalength = 0;
  iput = iget = 0;
  ClearPending();
}

void ByteBufferClass::Dispose() {
  std::lock_guard<std::mutex> guard(mutex);
  bytes.reset();
  bufferlength = datalength = iput = iget = 0;
  ClearPending();
}

void ByteBufferClass::ClearPending() {
  head = -1;
  end = -1;
  packetlength = 0;
}

int ByteBufferClass::Write(const uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  std::lock_guard<std::mutex> guard(mutex);
  if (!bytes || bufferlength - datalength < length) return 0;
  uint8_t* ring = bytes->GetData();
  int first = std::min(length, bufferlength - iput);
  memcpy(ring + iput, buffer, static_cast<size_t>(first));
  memcpy(ring, buffer + first, static_cast<size_t>(length - first));
  iput = (iput + length) % bufferlength;
  datalength += length;
  return length;
}

int ByteBufferClass::ReadLocked(uint8_t* buffer, int readlength) {
  int n = std::min(readlength, datalength);
  if (n <= 0) return 0;
  const uint8_t* ring = bytes->GetData();
  int first = std::min(n, bufferlength - iget);
  memcpy(buffer, ring + iget, static_cast<size_t>(first));
  memcpy(buffer + first, ring, static_cast<size_t>(n - first));
  iget = (iget + n) % bufferlength;
  datalength -= n;
  return n;
}

int ByteBufferClass::Read(uint8_t* buffer, int readlength) {
  if (!buffer || readlength < 1) return 0;
  std::lock_guard<std::mutex> guard(mutex);
  if (!bytes) return 0;
  return ReadLocked(buffer, readlength);
}

uint8_t ByteBufferClass::At(int offsetFromIget) const {
  return bytes->GetData()[(iget + offsetFromIget) % bufferlength];
}

void ByteBufferClass::Drop(int n) {
  n = std::min(n, datalength);
  iget = (iget + n) % bufferlength;
  datalength -= n;
}

uint16_t ByteBufferClass::CounterChecksum(int pos, int len) const {
  if (!bytes || !bytes->GetData() || bufferlength <= 0) {
    LOG_DEBUG("ptr is NULL");
    return 0;
  }
  if (len <= 0) return kChecksumSeed;
  pos %= bufferlength;
  len = std::min(len, bufferlength);
  const uint8_t* ring = bytes->GetData();
  int first = std::min(len, bufferlength - pos);
  return static_cast<uint16_t>(MIO_Checksum5555(ring + pos, static_cast<size_t>(first)) +
                               MIO_ByteSum16(ring, static_cast<size_t>(len - first)));
}

int ByteBufferClass::GetPacket(BytesClass* packet) {
  if (!packet || !packet->GetData()) return 0;
  std::lock_guard<std::mutex> guard(mutex);
  if (!bytes) return 0;
  // A packet start always sits at iget: everything before it has been dropped. Each pass
  // either returns or drops at least one byte, so a bad start never hides a good packet
  // that is already stored behind it.
  for (;;) {
    const int minLength = protocol ? kV1MinLength : kV0MinLength;
    if (head < 0) {
      for (;;) {
        if (datalength < minLength) return 0;
        if (At(0) == kStart0 && At(1) == kStart1) break;
        Drop(1);
      }
      head = (iget + 1) % bufferlength;
      packetlength = 0;
    }

    int total;
    if (protocol) {
      total = (At(kV1LenOffset) | At(kV1LenOffset + 1) << 8) + kV1Overhead;
    } else {
      packetnum = At(kV0PacketNumOffset);
      if (packetnum == 0) {
        total = kV0ShortLength;
      } else {
        // Only the bytes up to LEN are needed to know the length; a reply of 21 or 22 bytes
        // that ends the stream must still come out.
        if (datalength < kV0LenNeeded) return 0;
        total = (At(kV0LenOffset) | At(kV0LenOffset + 1) << 8) + kV0Overhead;
      }
    }
    if (total < 1 || total > kMaxPacketLength || total > bufferlength) {
      Drop(1);
      ClearPending();
      continue;
    }
    packetlength = total;
    if (datalength < total) return 0;  // head stays: the next call resumes here

    uint16_t computed = CounterChecksum(iget + kChecksumFrom, total - 4);
    uint16_t stored = static_cast<uint16_t>(At(total - 2) | At(total - 1) << 8);
    if (computed != stored) {
      Drop(2);  // the 0xAA and the 0x55
      ClearPending();
      continue;
    }
    end = (iget + total - 1) % bufferlength;

    if (packet->GetLength() < total) {
      LOG_ERROR("packet buffer of %d bytes cannot take %d", packet->GetLength(), total);
      Drop(total);
      ClearPending();
      return 0;
    }
    ReadLocked(packet->GetData(), total);
    packet->SetDataLength(total);
    ClearPending();
    return total;
  }
}
