// Route mirror of the crosspoint driver stand-in: the routes a test outside the process reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MIO_CrossPointChip.h"
#include "platform/CrossPointDriver.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

class CrosspointMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xmirrorXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/dev");
    platform::Settings s;
    s.boardRoot = root_;
    platform::Configure(s);
    platform::cpspi::Reset();
  }
  void TearDown() override {
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }
  std::string Mirror() const {
    std::ifstream in(root_ + "/dev/cpspi.routes");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

}  // namespace

TEST_F(CrosspointMirror, EveryRouteWriteRewritesTheWholeTable) {
  std::ofstream(root_ + "/dev/cpspi") << "";
  auto dev = MIO_M21167ClassCreate();
  dev->Init();
  EXPECT_FALSE(fs::exists(root_ + "/dev/cpspi.routes")) << "control writes are no routes";

  dev->SignelChannel_Enable(EN_M211xx_0, 5, 121);
  dev->SignelChannel_Enable(EN_M211xx_1, 144, 50);
  dev->SignelChannel_Enable(EN_M211xx_0, 6, 3);
  EXPECT_EQ(Mirror(), "chip 0 out 3 in 6\nchip 0 out 121 in 5\nchip 1 out 50 in 144\n");

  // A new input on a routed output replaces its line; the input port 0 is a route too.
  dev->SignelChannel_Enable(EN_M211xx_0, 0, 121);
  EXPECT_EQ(Mirror(), "chip 0 out 3 in 6\nchip 0 out 121 in 0\nchip 1 out 50 in 144\n");
  EXPECT_EQ(platform::cpspi::Routes(0), (std::map<int, int>{{3, 6}, {121, 0}}));
  EXPECT_FALSE(fs::exists(root_ + "/dev/cpspi.routes.tmp"));
  // The device node itself keeps its contents: the mirror lies beside it.
  EXPECT_EQ(fs::file_size(root_ + "/dev/cpspi"), 0u);
}
