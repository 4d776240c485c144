// BytesClass, a plain byte block, and ByteBufferClass, the ring buffer that a serial receive
// thread fills with whatever arrives and takes checksum-verified 0xAA 0x55 packets out of
// (layout in MIO_PacketFrame.h).
//
// Threads: any thread may Write; Read and GetPacket belong to one consuming thread (the
// owner's receive thread). `mutex` guards the ring storage, every position and length and the
// parser state; each operation holds it for its whole run. `protocol` and `rw` are set by the
// owner and read without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "MIO/MIO_PacketFrame.h"

class BytesClass {
 public:
  std::unique_ptr<uint8_t[]> data;  // heap block, not cleared
  uint8_t* GetData() { return data.get(); }
  const uint8_t* GetData() const { return data.get(); }
  int length = 0;                   // capacity in bytes
  int GetLength() const { return length; }
  int dataLength = 0;               // bytes in use
  int GetDataLength() const { return dataLength; }
  // False (and unchanged) for a length outside 0 ... capacity.
  bool SetDataLength(int len);
  // Allocates `length` bytes; dataLength 0.
  void Init(int length);
  // Frees the block (the record itself goes with its owner).
  void Dispose();
};

using BytesPtr = std::unique_ptr<BytesClass>;
BytesPtr BytesClassCreate();

class ByteBufferClass {
 public:
  BytesPtr bytes;         // the ring storage
  int bufferlength = 0;   // ring capacity in bytes
  int datalength = 0;     // bytes currently stored
  int iput = 0;           // write position
  int iget = 0;           // read position
  int head = -1;          // ring position of the 0x55 of a found packet start, -1 when none
  int end = -1;           // ring position of the last byte of a verified packet, -1 when none
  int packetlength = 0;   // total length of the pending packet
  int protocol = 0;       // non-zero: 12-byte header variant; 0: 11-byte header variant
  int packetnum = 0;      // packet-number byte of a pending variant-0 packet
  int rw = 0;             // direction of the owner's last request (1 write, 0 read); unused here
  std::mutex mutex;

  // Empty ring of `length` bytes.
  void Init(int length);
  void Dispose();
  // Stores all `length` bytes and returns length, or stores nothing and returns 0 when they
  // do not all fit.
  int Write(const uint8_t* buffer, int length);
  // Moves up to readlength stored bytes into buffer; returns the count.
  int Read(uint8_t* buffer, int readlength);
  // Takes the next verified packet out of the ring into `packet` (its data and data length)
  // and returns its length; 0 when no complete packet is stored. Bytes before a packet start,
  // impossible lengths and packets with a wrong checksum are dropped on the way. `packet`
  // must hold mio_frame::kMaxPacketLength bytes. One packet per call.
  int GetPacket(BytesClass* packet);
  // The system checksum over len ring bytes from position pos, wrapping at the ring's end.
  // The caller holds `mutex` (GetPacket does).
  uint16_t CounterChecksum(int pos, int len) const;

 private:
  uint8_t At(int offsetFromIget) const;  // caller holds the mutex
  void Drop(int n);                      // caller holds the mutex
  void ClearPending();
  int ReadLocked(uint8_t* buffer, int readlength);
};

using ByteBufferPtr = std::unique_ptr<ByteBufferClass>;
ByteBufferPtr ByteBufferClassCreate();
