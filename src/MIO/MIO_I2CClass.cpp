// i2c-dev client and the platform-library register access.
#include "MIO/MIO_I2CClass.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "MIO/MIO_Log.h"
#include "platform/ShalComif.h"

std::unique_ptr<MIO_I2CClass> MIO_I2CClassCreate() { return std::make_unique<MIO_I2CClass>(); }

MIO_I2CClass::~MIO_I2CClass() { Dispose(); }

void MIO_I2CClass::Init(const char* devname, int addressing_mode) {
  name = devname ? std::string(devname).substr(0, 49) : std::string();
  mode = addressing_mode;
}

int MIO_I2CClass::Open(int add) {
  int f = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (f < 0) {
    LOG_ERROR("%s failed to open", name.c_str());
    return f;
  }
  int r = ioctl(f, I2C_TIMEOUT, 2);
  if (r >= 0) r = ioctl(f, I2C_RETRIES, 1);
  if (r >= 0 && mode == 1) r = ioctl(f, I2C_TENBIT, 1);
  if (r >= 0) r = ioctl(f, I2C_SLAVE, add);
  if (r < 0) {
    close(f);
    return r;
  }
  std::lock_guard<std::mutex> g(mutex);
  if (fd >= 0) close(fd);
  fd = f;
  addr = add;
  return 0;
}

void MIO_I2CClass::Dispose() {
  std::lock_guard<std::mutex> g(mutex);
  if (fd >= 0) close(fd);
  fd = -1;
}

namespace {

// One whole message or nothing; the adapter acknowledges per message.
bool SendAll(int fd, const uint8_t* p, size_t n) {
  return write(fd, p, n) == static_cast<ssize_t>(n);
}

}  // namespace

int MIO_I2CClass::Write(uint8_t offs, const uint8_t* buf, int len) {
  if (len < 0 || (len > 0 && !buf)) return 0;
  std::lock_guard<std::mutex> g(mutex);
  if (fd < 0) {
    LOG_ERROR("i2c-0 is't open!");
    return 0;
  }
  std::vector<uint8_t> msg(static_cast<size_t>(len) + 1);
  msg[0] = offs;
  if (len > 0) memcpy(msg.data() + 1, buf, static_cast<size_t>(len));
  usleep(1);
  if (!SendAll(fd, msg.data(), msg.size())) {
    LOG_ERROR("no2 ack check the hardware \r");
    return 0;
  }
  return len;
}

int MIO_I2CClass::WriteOne(uint8_t offs, uint8_t val) { return Write(offs, &val, 1); }

int MIO_I2CClass::WriteShort(uint16_t offs, const uint16_t* buf, int len) {
  if (len < 0 || (len > 0 && !buf)) return 0;
  std::lock_guard<std::mutex> g(mutex);
  if (fd < 0) {
    LOG_ERROR("i2c-0 is't open!");
    return 0;
  }
  std::vector<uint8_t> msg(2 + 2 * static_cast<size_t>(len));
  msg[0] = static_cast<uint8_t>(offs >> 8);
  msg[1] = static_cast<uint8_t>(offs);
  for (int i = 0; i < len; ++i) {
    msg[2 + 2 * i] = static_cast<uint8_t>(buf[i] >> 8);
    msg[3 + 2 * i] = static_cast<uint8_t>(buf[i]);
  }
  usleep(1);
  if (!SendAll(fd, msg.data(), msg.size())) {
    LOG_ERROR("no2 ack check the hardware \r");
    return 0;
  }
  return len;
}

int MIO_I2CClass::WriteShortOne(uint16_t offs, uint16_t val) { return WriteShort(offs, &val, 1); }

int MIO_I2CClass::Read(uint8_t offs, uint8_t* buf, int len) {
  if (!buf || len <= 0) return 0;
  std::lock_guard<std::mutex> g(mutex);
  if (fd < 0) {
    LOG_ERROR("i2c-0 is't open!");
    return 0;
  }
  if (!SendAll(fd, &offs, 1)) return 0;
  ssize_t r = read(fd, buf, static_cast<size_t>(len));
  if (r != len) {
    LOG_ERROR("cc  read data error");
    LOG_ERROR("ret = %d", static_cast<int>(r));
    return 0;
  }
  return len;
}

int MIO_I2CClass::ReadOne(uint8_t offs) {
  uint8_t v = 0;
  return Read(offs, &v, 1) == 1 ? v : 0;
}

int MIO_I2CClass::ReadShort(uint16_t offs, uint16_t* buf, int buf_len) {
  if (!buf || buf_len <= 0) return 0;
  std::lock_guard<std::mutex> g(mutex);
  if (fd < 0) {
    LOG_ERROR("i2c-0 is't open!");
    return 0;
  }
  const uint8_t reg[2] = {static_cast<uint8_t>(offs >> 8), static_cast<uint8_t>(offs)};
  if (!SendAll(fd, reg, 2)) {
    LOG_ERROR("cc  no1 ack check the hardware\r");
    return 0;
  }
  std::vector<uint8_t> raw(2 * static_cast<size_t>(buf_len));
  ssize_t r = read(fd, raw.data(), raw.size());
  if (r != static_cast<ssize_t>(raw.size())) {
    LOG_ERROR("cc  read data error");
    LOG_ERROR("ret = %d", static_cast<int>(r));
    return 0;
  }
  for (int i = 0; i < buf_len; ++i)
    buf[i] = static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
  return buf_len;
}

int MIO_I2CClass::ReadShortOne(uint16_t offs) {
  uint16_t v = 0;
  return ReadShort(offs, &v, 1) == 1 ? v : 0;
}

namespace {

i2cdev_ioctl_access_t AccessRecord(uint32_t cmd, uint32_t devtype, uint16_t reg) {
  i2cdev_ioctl_access_t r;
  memset(&r, 0, sizeof r);  // the platform reads every field; nothing stale may reach it
  r.header.length = sizeof r;
  r.header.type = T_I2CDEV;
  r.header.cmd = cmd;
  r.header.index = devtype;
  r.extra.header.subtype = T_I2CDEV_DEVICES;
  r.extra.header.devtype = devtype;
  r.extra.addr.offset = reg;
  r.extra.length = 2;
  return r;
}

}  // namespace

int MIO_PlatformI2CWrite(uint32_t devtype, uint16_t reg, uint16_t value) {
  i2cdev_ioctl_access_t r = AccessRecord(COMIF_WRITE, devtype, reg);
  r.value[0] = value;
  return Shal_comif_ioctl(sizeof r, 1, &r);
}

int MIO_PlatformI2CRead(uint32_t devtype, uint16_t reg, uint16_t* value) {
  i2cdev_ioctl_access_t r = AccessRecord(COMIF_READ, devtype, reg);
  int ret = Shal_comif_ioctl(sizeof r, 1, &r);
  if (value) *value = static_cast<uint16_t>(r.value[0]);
  return ret;
}
