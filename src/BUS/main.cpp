// Process entry of the middleware daemon.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUS/BUS_CommandLine.h"
#include "BUS/BUS_FactoryReset.h"
#include "BUS/BUS_Terminate.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_SignalHub.h"
#include "platform/Platform.h"

namespace {

// Says what of the install tree is missing; the daemon starts anyway with what the managers
// can build from their defaults.
void ReportInstallTree(bool platformOk) {
  if (!platformOk) LOG_ERROR("./conf/platform.json is not a JSON object, board paths keep their defaults");
  std::error_code ec;
  if (!std::filesystem::is_directory("./node", ec)) LOG_ERROR("template folder ./node/ is missing");
  if (!std::filesystem::is_directory("./data", ec)) LOG_WARN("state folder ./data/ is missing");
}

}  // namespace

int main(int argc, char** argv) {
  BUS_InstallTerminateHandler();
  // Many low-level components print progress to standard output.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A write to a closed TCP peer must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
  const bool platformOk = platform::Load();

  LOG_INFO("Compile date:%s,time:%s\n", __DATE__, __TIME__);
  {
    // Whoever started us by hand wants to know where to look.
    std::error_code ec;
    const std::filesystem::path logDir = std::filesystem::current_path(ec) / "log";
    printf("middleware: log in %s/ (conf/zlog.conf)\n", logDir.c_str());
  }
  ReportInstallTree(platformOk);
  BUS_FactoryReset("./data/");
  MIO_JSON_RemoveStaleTempFiles("./data");
  // Before the root: the device manager listens to the hub's "aux-err" signal.
  qv_sigslot_init();
  LOG_INFO("XXXXXX argc:%d", argc);

  // Lives until the process ends; nothing disposes it.
  std::unique_ptr<BUSL_VexlarBoxManage> root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  gpVexlarBox->SubCardWaitMs = platform::Get().subCardWaitMs;

  const BUS_CommandLine line = BUS_ParseCommandLine(argc, argv);
  if (line.debug) {
    gpVexlarBox->IsDebug = 1;
    LOG_INFO("debug mode");
  }
  if (line.startMarker) LOG_INFO("Vexlar-daemon start_Middleware");

  gpVexlarBox->Init();
  for (;;) sleep(1);
}
