// Font table commands through the dispatcher: list, install, delete.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "support/BkgFixture.h"

namespace {

namespace fs = std::filesystem;
// Both fonts must be installed at these paths; otherwise copy_file throws and the test fails.
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Constant sources keep both gates open, so the nonzero codes seen in these tests come from behind
// the gates.
int Rate() { return 100; }
bool NoUpgrade() { return false; }

struct Reply {
  uint8_t result = 0;
  uint8_t ack = 0;
  std::string text;
};

// The base SetUp runs first and its TearDown last, so what the base fixture provides outlasts the
// root and its font manager.
class FontCommandTest : public bkgtest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->p_font_manage = busl_create_font_manage_struct();
    root_->DeviceManage->p_font_manage->init();
    // A borrowed pointer: root_ keeps ownership, and TearDown clears the global before it frees
    // the root.
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    DAT_SetGateSources(Rate, NoUpgrade);
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    gpVexlarBox = nullptr;
    root_.reset();
    InstallFixture::TearDown();
  }
  Reply Run(uint8_t kind, uint8_t sub, const std::string& body = "", uint32_t arg1 = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 1, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    // Set after the record is prepared so that preparation cannot undo it. The list read takes it
    // as the chassis: 0 is answered, 3 is refused.
    record.App4th.AproArg1 = arg1;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  // Copies a real font under the given name and returns its path, which the tests put into JSON
  // unescaped. A name used before is overwritten.
  std::string UploadFont(const std::string& name, const char* file) {
    fs::copy_file(file, Upload(name), fs::copy_options::overwrite_existing);
    return Upload(name);
  }
  font_manage_t& Fonts() { return *root_->DeviceManage->p_font_manage; }

  static constexpr uint32_t kCapacity = 4096;
  std::vector<char> buf_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
};

TEST_F(FontCommandTest, CreateListDelete) {
  const std::string a = UploadFont("a.ttf", kSans), b = UploadFont("b b.ttf", kMono);
  // Two fonts are installed by one command, but the reply describes only the last. The first took
  // id 0 and the second id 1, each in its own font_<id> folder under its uploaded file name; the
  // reported name "DejaVu Sans Mono" does not come from that file name.
  Reply r = Run(2, 0x3B, R"([{"deviceId":0,"path":")" + a + R"("},{"deviceId":0,"path":")" + b + R"("}])");
  ASSERT_EQ(r.result, 1) << int(r.ack);
  const std::string custom = "./data/font/custom/";
  EXPECT_EQ(r.text, R"([{"deviceId":0,"id":1,"name":"DejaVu Sans Mono","path":")" + custom +
                        R"(font_1/b b.ttf","type":1}])");

  // A name that is not UTF-8 is listed empty.
  Fonts().arr_font_info[0].arr_name[0] = '\xff';
  // The byte FF never occurs in UTF-8. Only the name is blanked; the entry keeps its id, path and
  // type, and the font after it is listed as usual.
  r = Run(1, 0x3A);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.text, R"([{"deviceId":0,"fontList":[{"id":0,"name":"","path":")" + custom +
                        R"(font_0/a.ttf","type":1},{"id":1,"name":"DejaVu Sans Mono","path":")" + custom +
                        R"(font_1/b b.ttf","type":1}]}])");
  r = Run(1, 0x3A, "", 3);  // another chassis
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.ack, 7);

  r = Run(2, 0x3C, R"([{"deviceId":0,"fontList":[{"id":0}]}])");
  ASSERT_EQ(r.result, 1);
  // A deletion has to do both: free the table entry and remove the font's folder from disk.
  EXPECT_EQ(Fonts().arr_font_info[0].n_id, kFontFree);
  EXPECT_FALSE(fs::exists(custom + "font_0"));
  EXPECT_EQ(Run(2, 0x3C, R"([{"deviceId":0,"fontList":[{"x":0}]}])").ack, 2);
}

TEST_F(FontCommandTest, RefusedFontsAnswerAFailure) {
  WriteText(Upload("text.ttf"), "not a font");
  struct Case {
    const char* what;
    std::string body;
    uint8_t ack;
  };
  // Code 2 stands for an element that lacks a member, 16 for a path that yields no usable font.
  // The first row points to a real font, so only the absent deviceId can be the cause.
  const Case cases[] = {
      {"no deviceId", R"([{"path":")" + UploadFont("x.ttf", kSans) + R"("}])", 2},
      {"no path", R"([{"deviceId":0}])", 2},
      {"missing file", R"([{"deviceId":0,"path":"/nowhere/f.ttf"}])", 16},
      {"not a font", R"([{"deviceId":0,"path":")" + Upload("text.ttf") + R"("}])", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Run(2, 0x3B, c.body);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.ack, c.ack);
  }
  // A body that is no JSON array sets no code of its own: the frame layer answers 2, as for
  // every device-class write.
  for (uint8_t sub : {0x3B, 0x3C}) {
    for (const char* body : {"[{", R"({"deviceId":0})"}) {
      SCOPED_TRACE(body);
      Reply r = Run(2, sub, body);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.ack, 0);
    }
  }
  // No refusal may leave a half-made entry behind, so the whole table must still be free after all
  // the bad commands.
  for (const font_info_t& e : Fonts().arr_font_info) EXPECT_EQ(e.n_id, kFontFree);
}

}  // namespace
