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

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/lsan_interface.h>

#include <thread>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build checks for leaks when it is told to end, at any point of its life: the
// threads still run, so what they hold counts as reachable, and nothing is torn down under
// them. Called before any other thread exists, so that all of them keep SIGTERM blocked.
void CheckLeaksOnTerminate() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    __lsan_do_leak_check();
    _exit(0);
  }).detach();
}
#endif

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
#if defined(__SANITIZE_ADDRESS__)
  CheckLeaksOnTerminate();
#endif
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
