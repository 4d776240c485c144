// Serial port wrapper over termios.
#include "MIO/MIO_ComClass.h"

#include <fcntl.h>
#include <unistd.h>

#include "MIO/MIO_Log.h"

namespace {

struct SpeedRow {
  int requested;
  speed_t line;
};
// Index i + 1 of the table is the stored speed index; index 0 is the fallback of 2400 baud.
constexpr SpeedRow kSpeeds[] = {{4800, B4800},   {9600, B9600},   {19200, B19200},
                                {38400, B38400}, {57600, B57600}, {115200, B115200}};

speed_t LineOfIndex(int index) {
  if (index >= 1 && index <= static_cast<int>(std::size(kSpeeds))) return kSpeeds[index - 1].line;
  return B2400;
}

}  // namespace

std::unique_ptr<MIO_ComClass> MIO_ComClassCreate() { return std::make_unique<MIO_ComClass>(); }

MIO_ComClass::~MIO_ComClass() { CloseFd(); }

int MIO_ComClass::SpeedOfIndex(int index) {
  if (index >= 1 && index <= static_cast<int>(std::size(kSpeeds))) return kSpeeds[index - 1].requested;
  return 2400;
}

void MIO_ComClass::CloseFd() {
  int old = fd.exchange(-1);
  if (old >= 0) close(old);
  isinit = false;
  isopen = false;
}

void MIO_ComClass::Init(const char* comname) {
  std::lock_guard<std::mutex> guard(mutex);
  CloseFd();
  name = comname ? std::string(comname).substr(0, 255) : std::string();
  LOG_INFO("MIO_Com_Init comname is: %s", name.c_str());
  LOG_INFO("MIO_Com_Init Use port: %s !!!", name.c_str());
  int f = open(name.c_str(), O_RDWR | O_NOCTTY | O_NDELAY | O_CLOEXEC);
  if (f < 0) {
    LOG_ERROR("\ncom->fd = %d ", f);
    return;
  }
  LOG_INFO("MIO_Com_Init Open port sucess: %s ", name.c_str());
  if (fcntl(f, F_SETFL, 0) < 0) {
    LOG_ERROR("\nfcntl faild ");
    close(f);
    return;
  }
  LOG_INFO("MIO_Com_Init fcntl sucess: %s ", name.c_str());
  if (tcgetattr(f, &newtio) != 0) {
    LOG_ERROR("MIO_Com_Init tcgetattr faild: %s ", name.c_str());
    close(f);  // a port whose settings cannot be read is not kept half-open
    return;
  }
  LOG_INFO("\ntcgetattr success");
  tcflush(f, TCIFLUSH);
  fd = f;
  isinit = true;
}

void MIO_ComClass::ApplyIfOpen() {
  if (isopen) tcsetattr(fd, TCSANOW, &newtio);
}

void MIO_ComClass::SetSpeed(int requested) {
  speed = 0;
  for (size_t i = 0; i < std::size(kSpeeds); ++i) {
    if (kSpeeds[i].requested == requested) speed = static_cast<int>(i) + 1;
  }
  if (!isinit) return;
  cfsetispeed(&newtio, LineOfIndex(speed));
  cfsetospeed(&newtio, LineOfIndex(speed));
  ApplyIfOpen();
}

void MIO_ComClass::SetParity(int value) {
  parity = value;
  if (!isinit) return;
  if (value == 1 || value == 2) {
    newtio.c_cflag |= PARENB;
    if (value == 1)
      newtio.c_cflag |= PARODD;
    else
      newtio.c_cflag &= ~PARODD;
    newtio.c_iflag |= (INPCK | ISTRIP);
  } else {
    newtio.c_cflag &= ~PARENB;
  }
  newtio.c_oflag &= ~OPOST;
  ApplyIfOpen();
}

void MIO_ComClass::SetStopbits(int value) {
  stopbits = value;
  if (!isinit) return;
  if (value == 2)
    newtio.c_cflag |= CSTOPB;
  else
    newtio.c_cflag &= ~CSTOPB;
  ApplyIfOpen();
}

void MIO_ComClass::SetDatabits(int value) {
  databits = value;
  if (!isinit) return;
  tcflag_t size = CS8;
  switch (value) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    default: break;
  }
  newtio.c_cflag = (newtio.c_cflag & ~CSIZE) | size;
  ApplyIfOpen();
}

void MIO_ComClass::SetTimeout(int value) {
  // VTIME holds one byte; a larger wish gets the longest time-out rather than a wrapped one.
  timeout = value < 0 ? 0 : (value > 255 ? 255 : value);
  if (!isinit) return;
  newtio.c_cc[VMIN] = 0;
  newtio.c_cc[VTIME] = static_cast<cc_t>(timeout);
  ApplyIfOpen();
}

int MIO_ComClass::Open() {
  std::lock_guard<std::mutex> guard(mutex);
  if (!isinit) return -1;
  newtio.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG | IEXTEN);
  newtio.c_iflag &= ~(BRKINT | ICRNL | ISTRIP | INPCK | IXON);
  if (tcsetattr(fd, TCSANOW, &newtio) != 0) return -1;
  isopen = true;
  return 0;
}

void MIO_ComClass::Dispose() {
  std::lock_guard<std::mutex> guard(mutex);
  CloseFd();
}

int MIO_ComClass::Write(const uint8_t* buf, int len) {
  if (!buf || len < 0) return -1;
  std::lock_guard<std::mutex> guard(mutex);
  if (!isopen) return -1;
  return static_cast<int>(write(fd, buf, static_cast<size_t>(len)));
}

int MIO_ComClass::Read(uint8_t* buf, int len) {
  if (!buf || len < 0 || !isopen) return -1;
  return static_cast<int>(read(fd, buf, static_cast<size_t>(len)));
}
