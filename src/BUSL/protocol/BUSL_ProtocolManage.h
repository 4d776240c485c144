// Protocol manager: the daemon's control listeners (TCP 8200 and 5200, UDP 6000 and 3800) and the
// serial control-centre port with its receive thread.
//
// The root object creates it, starts the web listener early in start-up and the others at the
// end, one Init2 call per listener. Serial settings come from the device manager's serial record
// ("comIn" for the control port com0, "comOut" for com1, each with "baudRate" 9600, "dataBits" 8,
// "stopBits" 1, "parity" 0, "waitTime" 200 when missing).
//
// Threads: each TCP server runs an accept thread and a receive thread per connection, each UDP
// receiver a listen thread, and the serial port its own receive thread; every command runs on
// the thread that received it. The serial framer and its buffer belong to the serial thread
// alone. Settings changed by a client reach the serial ports through RequestReapply: the serial
// thread reopens its ports itself between two reads, so no read ever meets a port being
// replaced. Init2 and Dispose belong to the root's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class BUSL_DeviceManage;
class DAT_CtlCenterFramer;
class MIO_ComClass;
class MIO_TCPServer;
class MIO_UDPSingleReceiver;

enum BUSL_ProtocolType_t {
  BUSL_PROTOCOL_WEB = 0,
  BUSL_PROTOCOL_KDT = 1,
  BUSL_PROTOCOL_MIDCTRL = 2,
  BUSL_PROTOCOL_BOARDCAST = 3,
  BUSL_PROTOCOL_MIDCTRL_BOARDCAST = 4,
};

// Settings of one serial port as the serial record holds them.
struct BUSL_ComSettings {
  int baudRate = 9600;
  int dataBits = 8;
  int stopBits = 1;
  int parity = 0;
  int waitTime = 200;  // read time-out, tenths of a second (8 bits reach the port)
};

// Reads "comIn" or "comOut" from the device manager's serial record (ComData), with the
// defaults above for whatever is missing; all defaults without a manager or record.
BUSL_ComSettings BUSL_ReadComSettings(BUSL_DeviceManage* dm, const char* port);

class BUSL_ComManage {
 public:
  BUSL_ComManage();
  ~BUSL_ComManage();  // stops and joins the serial thread
  BUSL_ComManage(const BUSL_ComManage&) = delete;
  BUSL_ComManage& operator=(const BUSL_ComManage&) = delete;

  std::unique_ptr<MIO_ComClass> com0;  // "comIn", the control port: read and answered
  std::unique_ptr<MIO_ComClass> com1;  // "comOut": opened and configured, not otherwise used
  std::thread thread_com;

  // Asks the serial thread to apply the stored settings to both ports again (after a client
  // changed them). Any thread.
  void RequestReapply();

  // Handed over by the owner before the first Init: the device manager whose serial record
  // holds the settings (defaults without one) and the daemon's running flag (nothing is read
  // from the port while it is 0 or missing).
  BUSL_DeviceManage* device = nullptr;
  const std::atomic<int>* running = nullptr;

  // Device paths; the board's by default (resolved through the installation settings).
  const char* com0Name = "/dev/ttyS1";
  const char* com1Name = "/dev/ttyS0";

  // --- serial thread only ---
  std::unique_ptr<DAT_CtlCenterFramer> framer;
  // Writes the whole answer on com0.
  void Answer(const char* text, size_t len);

  // Stop flag of the serial thread (tests; the daemon never stops it) and its wake-up.
  std::atomic<bool> stop{false};
  std::atomic<bool> reapply{false};
  std::mutex wakeMutex;
  std::condition_variable wake;
  // Idle pause of the serial thread.
  int idleMs = 500;
};

// Opens both serial ports with the stored settings (a port that does not open is no error: the
// receive loop simply reads nothing from it).
void BUSL_ComManageInit(BUSL_ComManage* com);
// The serial receive loop: while the daemon runs, reads up to 1000 bytes from com0 and feeds them
// to the control-centre framer; otherwise, or when nothing came, sleeps idleMs.
void Protocol4COM_CtlCenter_Pthread(BUSL_ComManage* com);
// Feeds one byte of com0's stream to the framer, which answers complete commands on com0.
void ComDataAnalysis(BUSL_ComManage* com, uint8_t byte);

// Listening ports; tests replace them (0 picks a free port).
struct BUSL_ProtocolPorts {
  int web = 8200;
  int kdt = 5200;
  int ctlCenter = 6000;
  int discovery = 3800;
};

class BUSL_ProtocolManage {
 public:
  BUSL_ProtocolManage();
  ~BUSL_ProtocolManage();
  BUSL_ProtocolManage(const BUSL_ProtocolManage&) = delete;
  BUSL_ProtocolManage& operator=(const BUSL_ProtocolManage&) = delete;

  std::unique_ptr<MIO_TCPServer> TCPServerWeb;                // 8200, the web front end
  std::unique_ptr<MIO_TCPServer> TCPServerKDT;                // 5200, the configuration tool
  std::unique_ptr<MIO_UDPSingleReceiver> UDPServerCtlCenter;  // 6000, control centre
  std::unique_ptr<MIO_UDPSingleReceiver> UDPReceiverBroadcast;  // 3800, discovery
  BUSL_ComManage Com;                                         // serial control centre

  BUSL_ProtocolPorts ports;

  // Starts every listener in the order 8200, 5200, 6000, 3800, serial (unused by start-up).
  void Init();
  // Starts one listener; any other value does nothing. A listener that cannot open its socket
  // is reported by its server and the manager goes on.
  void Init2(int type);
  // Stops the network listeners (the serial port and its thread stay).
  void Dispose();
};

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct();
