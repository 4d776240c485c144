// I/O devices of the auxiliary-FPGA channels and their registry.
//
// A device moves whole auxiliary packets (MIO_AuxPacket.h); it neither builds nor parses
// them (except the SPI device, which must). Each device source file registers its kinds from
// a static MIO_IODeviceModuleWrap, so every kind exists before main runs:
//   "gbit"        raw Ethernet on eth0 (MIO_IODevice_gbit.h)
//   "spi"         SPI link (MIO_IODevice_spi.h)
//   "dummy-gbit"  UDP test device, peer port 8090 (MIO_IODevice_dummy.h)
//   "dummy-spi"   UDP test device, peer port 8091
//
// Threads: read() is called by one reader (a channel's receive thread or a bridge's device
// thread); write() by the channel under its mutex or by a bridge's master thread. Devices take
// no locks of their own. The registry is written by static registration (and tests) before
// devices are asked for; its map is locked anyway.
#pragma once

#include <cstdint>
#include <string>

class MIO_IODevice {
 public:
  MIO_IODevice(std::string devName, int maxPkgLen)
      : mDevName(std::move(devName)), MAX_PKG_LEN(maxPkgLen) {}
  virtual ~MIO_IODevice() = default;
  MIO_IODevice(const MIO_IODevice&) = delete;
  MIO_IODevice& operator=(const MIO_IODevice&) = delete;

  // The next incoming packet into buffer (at most len bytes): its length, or 0 or less when
  // none arrived within the device's wait.
  virtual int read(uint8_t* buffer, int len) = 0;
  // Sends one packet of len bytes: the packet bytes sent, or 0 or less on failure. A packet
  // longer than MAX_PKG_LEN is refused with -1.
  virtual int write(const uint8_t* buffer, int len) = 0;

  const std::string& getDevName() const { return mDevName; }

  // The device registered under name (created on first use), or nullptr when the name is not
  // registered or the device cannot be created now (a later call tries again).
  static MIO_IODevice* getIODeviceByIOModuleName(const std::string& name);

  // Instance getter of a registry entry: the process-wide device, or nullptr.
  using InstanceFn = MIO_IODevice* (*)();
  struct IODeviceDesc {
    const char* io_module_name;
    InstanceFn getInstance;
  };
  // Enters desc under its name; a second entry under the same name replaces the first.
  static void registerDeviceMap(const IODeviceDesc& desc);

 protected:
  std::string mDevName;

 public:
  const int MAX_PKG_LEN;
};

using IODeviceDesc = MIO_IODevice::IODeviceDesc;

// Registration object: constructing one registers its entries.
struct MIO_IODeviceModuleWrap {
  explicit MIO_IODeviceModuleWrap(const IODeviceDesc& desc) { MIO_IODevice::registerDeviceMap(desc); }
  MIO_IODeviceModuleWrap(const IODeviceDesc* descs, int count) {
    for (int i = 0; i < count; ++i) MIO_IODevice::registerDeviceMap(descs[i]);
  }
};
