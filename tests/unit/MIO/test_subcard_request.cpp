// Function address table and the address and data-head decisions of card requests.
#include <gtest/gtest.h>

#include <set>

#include "MIO/MIO_SubCardRequest.h"

TEST(FuncAddrTable, OneRowPerCodeExceptTheTwoWithout) {
  std::set<int> codes;
  for (const FuncAddrMatch_t& row : FuncAddrMacthTable) {
    // insert() reports false for a code already in the set, so the size checked after the loop is
    // also the number of rows.
    EXPECT_TRUE(codes.insert(row.func_model).second) << "duplicate code " << row.func_model;
    EXPECT_LT(row.func_model, FUNC_MODEL_TOTAL_NUM);
  }
  EXPECT_EQ(codes.size(), 148u);
  EXPECT_FALSE(HasFuncProtocolRow(OUTPUTCARD_ICCHIPTYPE));
  EXPECT_FALSE(HasFuncProtocolRow(FUNC_MODEL_TOTAL_NUM));
  EXPECT_TRUE(HasFuncProtocolRow(SUBCARD_CHIP_TYPE));
}

// Failures come back in the address itself: 0 for a code in range without a row, whatever the
// channel, 0xFFFFFFFF for code 150 and 0xFFFFFFFE for protocol 2. In version 1 the channel adds a
// step per row: channel 3 of OUTPUTCARD_SCALERCFG is 0x2001000 + 3 * 0x200 = 0x2001600.
TEST(FuncAddrTable, Addresses) {
  struct Case {
    int code;
    uint16_t ch;
    int protocol;
    uint32_t addr;
  } cases[] = {
      {OUTPUTCARD_SCALERCFG, 3, PROTOCOL_TYPE_VER1, 0x2001600},
      {OUTPUTCARD_SCALERCFG, 3, PROTOCOL_TYPE_VER2, 0x2001000},  // no step in version 2
      {OUTPUTCARD_ICCHIPTYPE, 0, PROTOCOL_TYPE_VER1, 0},
      {OUTPUTCARD_ICCHIPTYPE, 7, PROTOCOL_TYPE_VER1, 0},
      {FUNC_MODEL_TOTAL_NUM, 0, PROTOCOL_TYPE_VER1, 0},
      {150, 0, PROTOCOL_TYPE_VER1, 0xFFFFFFFF},
      {INPUTCARD_BASICINFO, 0, 2, 0xFFFFFFFE},
      {OUTPUTCARD_REG_TIMING, 1, PROTOCOL_TYPE_VER1, 0x2000940},
      {OUTPUTCARD_REG_TIMING, 1, PROTOCOL_TYPE_VER2, kAddrMarker},
      {OUTPUTCARD_INTFRESCFG, 2, PROTOCOL_TYPE_VER2, 0x1000300},
      {OUTPUTCARD_HPD_STATUS, 0, PROTOCOL_TYPE_VER2, 0x1020000},
      {SENDER_FLASH_DATA, 0x10, PROTOCOL_TYPE_VER1, 0x9002000},
      {MVR_UMD_DATA, 2, PROTOCOL_TYPE_VER1, 0x2302000},
      {SUBCARD_CHIP_TYPE, 0, PROTOCOL_TYPE_VER1, 0x80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFuncProtocolAddr(0x7B46, c.code, c.ch, 7, 9, c.protocol), c.addr)
        << "code " << c.code << " ch " << c.ch << " protocol " << c.protocol;
  }
}

TEST(DataHead, VersionTwoToTheMcuOfAMarkerRowCarriesTheRealAddress) {
  st_rw_subcard_t rw{};
  rw.e_protocol_type = PROTOCOL_TYPE_VER2;
  rw.n_flag = Mode_MCU;
  rw.n_len = 12;
  // For this row the version 2 lookup yields only the marker, so the channel's address has to
  // reach the card through the data head. The head gets 0x2000940, the address the version 1
  // lookup gives for channel 1.
  rw.n_addr = GetFuncProtocolAddr(0x7B46, OUTPUTCARD_REG_TIMING, 1, 0, 0, PROTOCOL_TYPE_VER2);
  st_tlv_data_head_t head{};
  ASSERT_EQ(get_protocol_tlv_info(OUTPUTCARD_REG_TIMING, 1, &rw, &head), 0);
  EXPECT_TRUE(head.b_has_data_head);
  EXPECT_EQ(head.n_addr, 0x2000940u);
  EXPECT_EQ(head.n_len, 12);
  EXPECT_EQ(rw.n_addr, kAddrMarker);
  EXPECT_EQ(rw.e_protocol_type, PROTOCOL_TYPE_VER2);
}

// In these cases no data head results and n_addr stays as it was. Only the FPGA case changes the
// protocol, from 1 to 0; the failing calls leave it alone.
TEST(DataHead, OtherCases) {
  struct Case {
    const char* what;
    int code;
    int protocol;
    uint8_t flag;
    int result;
    bool hasHead;
    int protocolAfter;
  } cases[] = {
      {"v1 never", OUTPUTCARD_REG_TIMING, PROTOCOL_TYPE_VER1, Mode_MCU, 0, false, 0},
      {"v2 FPGA goes out as v1", OUTPUTCARD_REG_TIMING, PROTOCOL_TYPE_VER2, Mode_FPGA, 0, false, 0},
      {"v2 MCU own address", OUTPUTCARD_SCALERCFG, PROTOCOL_TYPE_VER2, Mode_MCU, 0, false, 1},
      {"code above 148", FUNC_MODEL_TOTAL_NUM, PROTOCOL_TYPE_VER2, Mode_MCU, -2, false, 1},
      {"protocol above 1", OUTPUTCARD_REG_TIMING, 2, Mode_MCU, -3, false, 2},
  };
  for (const Case& c : cases) {
    st_rw_subcard_t rw{};
    rw.e_protocol_type = static_cast<e_protocol_type_t>(c.protocol);
    rw.n_flag = c.flag;
    rw.n_addr = 0x1234;
    // Starts out claiming a head, so the check below proves that the call clears the flag, on the
    // error returns too.
    st_tlv_data_head_t head{true, 1, 1};
    EXPECT_EQ(get_protocol_tlv_info(c.code, 0, &rw, &head), c.result) << c.what;
    EXPECT_EQ(head.b_has_data_head, c.hasHead) << c.what;
    EXPECT_EQ(rw.e_protocol_type, c.protocolAfter) << c.what;
    EXPECT_EQ(rw.n_addr, 0x1234u) << c.what;
  }
  st_tlv_data_head_t head{};
  EXPECT_EQ(get_protocol_tlv_info(0, 0, nullptr, &head), -1);
}

// Here the caller has already put the real address in rw.n_addr, and the first argument only tells
// whether the marker applies. The call moves the address into the head and leaves the marker in
// its place, so afterwards the head is where to find it.
TEST(DataHead, CallerComputedAddress) {
  st_rw_subcard_t rw{};
  rw.e_protocol_type = PROTOCOL_TYPE_VER2;
  rw.n_flag = Mode_MCU;
  rw.n_addr = 0x17000000;
  rw.n_len = 256;
  st_tlv_data_head_t head{};
  ASSERT_EQ(set_protocol_tlv_info(kAddrMarker, &rw, &head), 0);
  EXPECT_TRUE(head.b_has_data_head);
  EXPECT_EQ(head.n_addr, 0x17000000u);
  EXPECT_EQ(head.n_len, 256);
  EXPECT_EQ(rw.n_addr, kAddrMarker);

  // An FPGA target takes no data head: the stale flag is cleared and the protocol drops to version
  // 1.
  st_rw_subcard_t fpga{};
  fpga.e_protocol_type = PROTOCOL_TYPE_VER2;
  fpga.n_flag = Mode_FPGA;
  st_tlv_data_head_t h2{true, 5, 5};
  ASSERT_EQ(set_protocol_tlv_info(kAddrMarker, &fpga, &h2), 0);
  EXPECT_FALSE(h2.b_has_data_head);
  EXPECT_EQ(fpga.e_protocol_type, PROTOCOL_TYPE_VER1);

  // With an address other than the marker the head is not touched, unlike in
  // get_protocol_tlv_info(), which clears it. A caller that reuses a head must reset it first.
  st_rw_subcard_t own{};
  own.e_protocol_type = PROTOCOL_TYPE_VER2;
  st_tlv_data_head_t h3{true, 5, 5};
  ASSERT_EQ(set_protocol_tlv_info(0x2001000, &own, &h3), 0);
  EXPECT_TRUE(h3.b_has_data_head) << "head left unchanged";

  st_rw_subcard_t bad{};
  bad.e_protocol_type = static_cast<e_protocol_type_t>(2);
  // -2 means a bad protocol here, whereas get_protocol_tlv_info() uses -2 for a bad code and -3
  // for the protocol.
  EXPECT_EQ(set_protocol_tlv_info(0, &bad, &h3), -2);
  EXPECT_EQ(set_protocol_tlv_info(0, nullptr, &h3), -1);
}

// The substitution picks single ids, not a range: 0x7B49 lies between two replaced ids and passes
// through. 0x7B46 maps to itself, so applying it twice changes nothing for these ids.
TEST(ModelId, WireSubstitution) {
  EXPECT_EQ(GetSubcardCommunicateModelId(0x7B4A), 0x7B46);
  EXPECT_EQ(GetSubcardCommunicateModelId(0x7B48), 0x7B46);
  EXPECT_EQ(GetSubcardCommunicateModelId(0x7B49), 0x7B49);
  EXPECT_EQ(GetSubcardCommunicateModelId(0x7B46), 0x7B46);
}
