// Raw Ethernet device "gbit": the auxiliary packets of auxiliary FPGA B in broadcast frames
// on eth0 (the interface name is a platform setting, key "eth0").
//
// Ethernet frame
//   offset size field
//   0      6    destination: FF FF FF FF FF FF
//   6      6    source: the MAC address of the interface
//   12     2    EtherType, big-endian: 0xA000 from the control board, 0xA001 towards it
//   14     ...  one auxiliary packet, at most 1,500 bytes
//
// The socket sits behind MIO_RawLink so that the frame layout and the EtherType filter can be
// tested without root. Threads as in MIO_IODevice.h; the cached MAC address is written once
// (two racing first lookups write the same value).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "MIO/MIO_IODevice.h"

namespace eth_frame {
inline constexpr size_t kDestOffset = 0;
inline constexpr size_t kSourceOffset = 6;
inline constexpr size_t kTypeOffset = 12;
inline constexpr size_t kPayloadOffset = 14;
inline constexpr size_t kHeadSize = 14;
inline constexpr size_t kMaxFrame = 1514;
inline constexpr uint16_t kTypeToFpga = 0xA000;
inline constexpr uint16_t kTypeFromFpga = 0xA001;
}  // namespace eth_frame

// The link under the device: a raw packet socket bound to one interface.
class MIO_RawLink {
 public:
  virtual ~MIO_RawLink() = default;
  // Sends one whole frame: bytes sent, or below 1 on failure.
  virtual int send(const uint8_t* frame, int len) = 0;
  // Receives one frame, waiting up to the link's receive time-out: its length, or below 1
  // on time-out or error.
  virtual int recv(uint8_t* frame, int len) = 0;
  // The interface's MAC address; false when it cannot be looked up now.
  virtual bool macAddress(uint8_t mac[6]) = 0;
};

// Opens the raw socket on `ifname`: every protocol, promiscuous, bound, 3 s receive time-out.
// nullptr (after the messages of each failed step) when any step fails.
std::unique_ptr<MIO_RawLink> MIO_OpenRawLink(const std::string& ifname);

class MIO_IODevice_gbit : public MIO_IODevice {
 public:
  static constexpr int kMaxPkgLen = 1500;
  static constexpr int kReadWindowMs = 3000;
  static constexpr int kFailurePauseMs = 1000;

  // The device over the real interface; nullptr when the link cannot be opened.
  static std::unique_ptr<MIO_IODevice_gbit> createInstance(int maxPkgLen);
  // The device over any link (tests); windowMs bounds a read that sees only foreign frames,
  // pauseMs throttles the reader after a failed receive. maxPkgLen is capped at kMaxPkgLen.
  MIO_IODevice_gbit(std::unique_ptr<MIO_RawLink> link, int maxPkgLen,
                    int windowMs = kReadWindowMs, int pauseMs = kFailurePauseMs);

  int read(uint8_t* buffer, int len) override;
  int write(const uint8_t* buffer, int len) override;

 private:
  const uint8_t* SourceMac();

  std::unique_ptr<MIO_RawLink> mSocket;
  int mWindowMs;
  int mPauseMs;
  std::atomic<bool> mHaveMac{false};
  uint8_t mMac[6] = {};
};
