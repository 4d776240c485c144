// One serial port of the control board: open, termios settings one at a time, raw reads and writes.
//
// Usual order: Init(path), the five setters, Open(). A setter changes the working copy of the
// terminal settings; once Open has applied them, later setters reach the device at once.
//
// Threads: Init, the setters, Open and Dispose belong to the owner; Write may come from any
// thread (serialised by `mutex`); Read is made by the one receive thread of the port, without a
// lock. Init may be called again to reopen the port; the old descriptor is closed first, under
// `mutex`, so writers never see a half-replaced port.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MIO_ComClass {
 public:
  MIO_ComClass() = default;
  ~MIO_ComClass();
  MIO_ComClass(const MIO_ComClass&) = delete;
  MIO_ComClass& operator=(const MIO_ComClass&) = delete;

  std::mutex mutex;  // serialises writes and the replacement of fd
  int comid = 0;     // never set
  int GetComID() const { return comid; }
  int speed = 0;  // index into the speed table (0 = 2400 for an unknown rate)
  int GetSpeed() const { return speed; }
  void SetSpeed(int requested);
  int parity = 0;  // 0 none, 1 odd, 2 even
  int GetParity() const { return parity; }
  void SetParity(int value);
  int stopbits = 0;  // 1 or 2
  int GetStopbits() const { return stopbits; }
  void SetStopbits(int value);
  int databits = 0;  // 5..8
  int GetDatabits() const { return databits; }
  void SetDatabits(int value);
  int timeout = 0;  // read time-out in tenths of a second, 0..255
  int GetTimeOut() const { return timeout; }
  void SetTimeout(int value);
  std::atomic<bool> isinit{false};  // device open and its settings read
  std::atomic<bool> isopen{false};  // raw settings applied by Open
  int GetIsOpen() const { return isopen ? 1 : 0; }
  std::string name;  // device path (at most 255 characters kept)
  std::atomic<int> fd{-1};
  termios newtio{};  // working copy of the terminal settings

  // Opens the device (read-write, no controlling terminal, blocking) and reads its settings.
  void Init(const char* comname);
  // Raw mode; applies the working settings. 0, or -1 when the device refused them.
  int Open();
  void Close() {}
  // Closes the device; the object stays usable for a later Init.
  void Dispose();
  // One write of len bytes; -1 when the port is not open.
  int Write(const uint8_t* buf, int len);
  // One read of up to len bytes; 0 after the read time-out with no data, -1 when not open.
  int Read(uint8_t* buf, int len);

  // The line rate of a speed-table index (2400 for index 0 or an unknown index).
  static int SpeedOfIndex(int index);

 private:
  void ApplyIfOpen();
  void CloseFd();
};

std::unique_ptr<MIO_ComClass> MIO_ComClassCreate();
