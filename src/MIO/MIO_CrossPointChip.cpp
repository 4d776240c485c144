// Crosspoint chips over the /dev/cpspi register driver.
#include "MIO/MIO_CrossPointChip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "MIO/MIO_Log.h"
#include "platform/CrossPointDriver.h"
#include "platform/Platform.h"

namespace {

constexpr uint8_t kPageControl = 0;
constexpr uint8_t kPageRoute = 1;
constexpr uint8_t kPageInput = 12;
constexpr uint8_t kPageOutput = 14;
constexpr uint8_t kPageTemp = 33;

#define OUT10(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) \
  OutputCardSerdes { { a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p } }
#define IN8(a, b, c, d, e, f, g, h) InputCardSerdes{a, b, c, d, e, f, g, h}

}  // namespace

const DeviceSerdesInfo SerdesDevice = {
    {159, 151, 0},
    {143},
    {9},
    {
        IN8(5, 144, 155, 6, 5, 144, 155, 6),         IN8(136, 152, 147, 13, 136, 152, 147, 13),
        IN8(138, 120, 139, 29, 138, 120, 139, 29),   IN8(128, 122, 123, 14, 128, 122, 123, 14),
        IN8(145, 104, 107, 45, 145, 104, 107, 45),   IN8(154, 112, 91, 21, 154, 112, 91, 21),
        IN8(129, 106, 75, 30, 129, 106, 75, 30),     IN8(153, 96, 59, 31, 153, 96, 59, 31),
        IN8(146, 98, 43, 37, 146, 98, 43, 37),       IN8(113, 90, 27, 46, 113, 90, 27, 46),
        IN8(137, 88, 19, 47, 137, 88, 19, 47),       IN8(130, 82, 11, 53, 130, 82, 11, 53),
        IN8(131, 80, 3, 61, 131, 80, 3, 61),         IN8(121, 72, 7, 63, 121, 72, 7, 63),
        IN8(114, 64, 15, 69, 114, 64, 15, 69),       IN8(115, 66, 23, 77, 115, 66, 23, 77),
        IN8(105, 58, 39, 79, 105, 58, 39, 79),       IN8(97, 56, 55, 85, 97, 56, 55, 85),
        IN8(99, 48, 71, 101, 99, 48, 71, 101),       IN8(89, 42, 87, 95, 89, 42, 87, 95),
        IN8(40, 12, 81, 103, 40, 12, 103, 81),       IN8(24, 36, 83, 119, 24, 36, 119, 83),
        IN8(26, 60, 73, 135, 26, 60, 135, 73),       IN8(10, 76, 74, 143, 10, 76, 143, 74),
        IN8(0, 92, 57, 151, 0, 92, 151, 57),         IN8(32, 116, 67, 159, 32, 116, 159, 67),
        IN8(8, 140, 65, 93, 8, 140, 93, 65),         IN8(16, 4, 50, 110, 16, 4, 110, 50),
        IN8(22, 28, 51, 111, 22, 28, 111, 51),       IN8(38, 20, 49, 109, 38, 20, 109, 49),
        IN8(149, 1, 134, 148, 150, 156, 9, 157),     IN8(157, 9, 156, 150, 148, 134, 1, 149),
        IN8(62, 52, 35, 127, 125, 33, 158, 2),       IN8(54, 44, 34, 126, 124, 132, 102, 100),
        IN8(86, 78, 18, 142, 133, 25, 141, 17),      IN8(68, 70, 41, 117, 108, 118, 84, 94),
        IN8(100, 102, 25, 133, 126, 34, 117, 41),    IN8(94, 84, 33, 125, 78, 86, 52, 62),
        IN8(132, 124, 17, 141, 127, 35, 142, 18),    IN8(118, 108, 2, 158, 70, 68, 44, 54),
    },
    {
#define OUTPUT_POSITIONS_0_TO_9                                                          \
  OUT10(121, 151, 107, 149, 105, 135, 88, 119, 1, 2, 18, 9, 0, 3, 17, 34),               \
      OUT10(50, 103, 73, 87, 43, 71, 148, 55, 19, 16, 32, 33, 49, 35, 51, 48),           \
      OUT10(132, 39, 150, 23, 116, 21, 134, 7, 64, 65, 80, 67, 96, 81, 97, 83),          \
      OUT10(142, 5, 57, 133, 27, 118, 41, 110, 99, 82, 98, 113, 129, 115, 114, 112),     \
      OUT10(139, 117, 123, 102, 152, 108, 138, 101, 130, 131, 147, 145, 128, 146, 155,   \
            144),                                                                        \
      OUT10(136, 86, 122, 94, 120, 85, 106, 70, 26, 137, 11, 153, 25, 154, 126, 156),    \
      OUT10(104, 78, 90, 76, 91, 69, 89, 68, 158, 159, 143, 157, 141, 140, 124, 127),    \
      OUT10(66, 62, 74, 53, 75, 52, 72, 44, 111, 125, 100, 109, 93, 95, 79, 84),         \
      OUT10(58, 37, 59, 38, 56, 14, 40, 36, 77, 92, 63, 54, 61, 60, 30, 47),             \
      OUT10(42, 22, 24, 20, 10, 6, 8, 4, 31, 45, 29, 46, 12, 15, 28, 13)
        // Positions 10-19 are the same ports on chip 1.
        OUTPUT_POSITIONS_0_TO_9,
        OUTPUT_POSITIONS_0_TO_9,
#undef OUTPUT_POSITIONS_0_TO_9
    },
};

int SerdesInputPosition(int slot) {
  if (slot >= 0 && slot <= 19) return slot;
  if (slot >= 21 && slot <= 59 && (slot & 1)) return (slot - 19) / 2 + 19;
  return -1;
}

int SerdesOutputPosition(int slot) {
  if (slot >= 20 && slot <= 58 && !(slot & 1)) return (slot - 20) / 2;
  return -1;
}

int crosspoint_write_reg(int n_spi_fd, int e_crosspoint_id, uint8_t page, uint8_t reg, uint8_t val) {
  if (n_spi_fd < 0) {
    LOG_ERROR("n_spi_fd error(%d)", n_spi_fd);
    return -1;
  }
  if (e_crosspoint_id < 0 || e_crosspoint_id >= 2) {
    LOG_ERROR("e_crosspoint_id error(%d)", e_crosspoint_id);
    return -2;
  }
  cp_rw_t rw{static_cast<uint16_t>(e_crosspoint_id), page, reg, val, 0};
  int r = platform::cpspi::Ioctl(n_spi_fd, CMD_CP_REG_WR, &rw);
  if (r != 0) {
    LOG_ERROR("ioctl CMD_CP_REG_WR error");
    return r;
  }
  return 0;
}

int crosspoint_read_reg(int n_spi_fd, int e_crosspoint_id, uint8_t page, uint8_t reg, uint8_t* val) {
  if (!val) return -1;
  *val = 0;
  if (e_crosspoint_id < 0 || e_crosspoint_id >= 2) {
    LOG_ERROR("e_crosspoint_id error(%d)", e_crosspoint_id);
    return -2;
  }
  if (n_spi_fd < 0) {
    LOG_ERROR("n_spi_fd error(%d)", n_spi_fd);
    return -3;
  }
  cp_rw_t rw{static_cast<uint16_t>(e_crosspoint_id), page, reg, 0, 0};
  int r = platform::cpspi::Ioctl(n_spi_fd, CMD_CP_REG_RD, &rw);
  if (r != 0) {
    LOG_ERROR("ioctl CMD_CP_REG_RD error");
    return r;
  }
  *val = static_cast<uint8_t>(rw.val);
  return 0;
}

std::unique_ptr<MIO_M21167Class> MIO_M21167ClassCreate() { return std::make_unique<MIO_M21167Class>(); }

MIO_M21167Class::~MIO_M21167Class() { Dispose(); }

void MIO_M21167Class::Dispose() {
  std::lock_guard<std::mutex> g(mutex);
  if (n_spi_fd >= 0) close(n_spi_fd);
  n_spi_fd = -1;
}

int MIO_M21167Class::m211xx_cp_init() {
  const std::string path = platform::Path("/dev/cpspi");
  if (access(path.c_str(), F_OK) != 0) {
    LOG_DEBUG("access error");
    return -2;
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG_DEBUG("open fd error %d", fd);
    return -3;
  }
  std::lock_guard<std::mutex> g(mutex);
  if (n_spi_fd >= 0) close(n_spi_fd);
  n_spi_fd = fd;
  return 0;
}

int MIO_M21167Class::Init() {
  m211xx_cp_init();
  for (int chip : {EN_M211xx_0, EN_M211xx_1}) {
    Write_Random(chip, kPageControl, 0, 0xAA);
    Write_Random(chip, kPageControl, 0, 0x00);
    Write_Random(chip, kPageControl, 3, 0x88);
    Write_Random(chip, kPageControl, 10, 0x21);
    Write_Random(chip, kPageControl, 11, 0x84);
  }
  const uint8_t code0 = Read_ChipCode(EN_M211xx_0);
  const uint8_t code1 = Read_ChipCode(EN_M211xx_1);
  LOG_DEBUG("M211xx Chip0 ChipCode is 0x%x.", code0);
  LOG_DEBUG("M211xx Chip1 ChipCode is 0x%x.", code1);
  printf("M211xx Chip0 ChipCode is 0x%x.\n", code0);
  printf("M211xx Chip1 ChipCode is 0x%x.\n", code1);
  return 0;
}

void MIO_M21167Class::Write_Random(int chip, uint8_t page, uint8_t addr, uint8_t data) {
  std::lock_guard<std::mutex> g(mutex);
  crosspoint_write_reg(n_spi_fd, chip, page, addr, data);
}

void MIO_M21167Class::Write_Sequent(int chip, uint8_t page, uint8_t addr, const uint8_t* p_data,
                                    int len) {
  if (!p_data || len <= 0) return;
  Write_Random(chip, page, addr, p_data[0]);
}

bool MIO_M21167Class::Read_Random(int chip, uint8_t page, uint8_t addr, uint8_t* p_data) {
  std::lock_guard<std::mutex> g(mutex);
  return crosspoint_read_reg(n_spi_fd, chip, page, addr, p_data) == 0;
}

bool MIO_M21167Class::Read_Sequent(int chip, uint8_t page, uint8_t addr, uint8_t* p_data, int len) {
  if (len <= 0) return false;
  return Read_Random(chip, page, addr, p_data);
}

uint8_t MIO_M21167Class::Read_ChipCode(int chip) {
  uint8_t v = 0;
  return Read_Random(chip, kPageControl, 1, &v) ? v : 0;
}

void MIO_M21167Class::SignelChannel_Enable(int chip, uint8_t i_channel, uint8_t o_channel) {
  Write_Random(chip, kPageRoute, o_channel, i_channel);
}

bool MIO_M21167Class::Read_ASC_Channel(int chip, uint8_t i_reg, uint8_t* preg_value) {
  return Read_Random(chip, kPageRoute, i_reg, preg_value);
}

void MIO_M21167Class::SignelChannel_LinkCard_Enable(int chip, uint8_t i_channel, uint8_t o_channel) {
  SignelChannel_Enable(chip, i_channel, o_channel);
  Write_Random(chip, kPageInput, i_channel, 0x20);
  Write_Random(chip, kPageOutput, o_channel, 0x84);
}

void MIO_M21167Class::LinkCard_Channel_Enable(int chip) {
  static constexpr uint8_t kLinks[16][2] = {
      {109, 3}, {110, 18}, {93, 1},  {101, 2}, {6, 80},  {5, 66},  {14, 64}, {21, 50},
      {85, 48}, {77, 9},   {30, 0},  {37, 43}, {69, 11}, {46, 32}, {53, 16}, {61, 27}};
  for (const auto& l : kLinks) SignelChannel_Enable(chip, l[0], l[1]);
}

uint8_t MIO_M21167Class::TempratureMonitorRead(int chip, int dir) {
  // One measurement as a whole: another thread starting its own between our trigger and our
  // read would hand us its reading.
  std::lock_guard<std::mutex> g(mutex);
  uint8_t ctrl = 0;
  crosspoint_read_reg(n_spi_fd, chip, kPageTemp, 0, &ctrl);
  crosspoint_write_reg(n_spi_fd, chip, kPageTemp, 0, static_cast<uint8_t>(ctrl & ~1u));
  crosspoint_write_reg(n_spi_fd, chip, kPageTemp, 0, static_cast<uint8_t>(ctrl | 1u));
  uint8_t v = 0;
  crosspoint_read_reg(n_spi_fd, chip, kPageTemp, static_cast<uint8_t>(dir / 2 + 1), &v);
  return (dir & 1) ? (v & 0x0F) : (v >> 4);
}
