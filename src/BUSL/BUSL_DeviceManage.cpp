// Device manager: records, start-up progress and the power state file.
#include "BUSL_DeviceManage.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BUSL_VexlarBoxManage.h"
#include "DAT_ProtocolDevice.h"
#include "MIO_Log.h"
#include "Platform.h"

namespace {

// The "deviceId" member of a device file; 0 when the file or the member is missing.
int ReadDeviceId(const std::string& file) {
  std::ifstream in(file);
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  // Text that does not parse gives a null root, which the cJSON lookup and type test accept, so
  // the result is 0. The unique_ptr frees the tree on return.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.str().c_str()),
                                                        cJSON_Delete);
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "deviceId");
  return cJSON_IsNumber(id) ? id->valueint : 0;
}

// The supervising scripts read this file to tell a running unit from one powered off.
void WritePowerState() {
  const std::string file = platform::Path("/run/Vexlar/power_state");
  // The error_code overload keeps a failed folder creation from throwing; the stream then does not
  // open and the write has no effect.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  out << "on\n";
}

}  // namespace

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct() {
  return std::make_unique<BUSL_DeviceManage>();
}

// Must run before Load, which uses the path stored here and skips a record that was not created.
void BUSL_DeviceManage::Init(const std::string& dataPath) {
  LOG_INFO("Device Init begin");
  path = dataPath;
  DeviceData = DAT_DataClassCreateSimple("./node/device.json", nullptr);
  ComData = DAT_DataClassCreateSimple("./node/deviceCom.json", nullptr);
  SetDeviceInitStatusDefault();
  InitStatus.process = 0;
  // A default entry has slotId 255, outside the slot range 0 to 60, so it names no slot.
  for (auto& slot : InitStatus.failed_slot) slot = FailedSlot_t{};
  WritePowerState();
  DAT_Protocol_Device_Init();
  LOG_INFO("Device Init finish");
}

void BUSL_DeviceManage::Load() {
  LOG_DEBUG("Device load data begin:path(%s)", path.c_str());
  if (DeviceData) {
    // The names are joined without a separator, so the path given to Init must end in a slash.
    DeviceData->dataFileName = path + "device.json";
    DeviceData->LoadDataFromJSON(DeviceData->dataFileName.c_str());
  }
  if (ComData) {
    ComData->dataFileName = path + "deviceCom.json";
    ComData->LoadDataFromJSON(ComData->dataFileName.c_str());
  }
  // The id comes from a separate parse of the file, not from DeviceData, so it does not depend on
  // the record having been created.
  const int id = ReadDeviceId(path + "device.json");
  // Any id other than SLAVE selects MASTER.
  if (gpVexlarBox) gpVexlarBox->DeviceID = id == SLAVE ? SLAVE : MASTER;
  LOG_DEBUG("Device load data finish:path(%s)", path.c_str());
}

void BUSL_DeviceManage::Dispose() {}

int BUSL_DeviceManage::UpdataDeviceGeneral(const MIO_JSON* json) {
  if (json == nullptr || !DeviceData) return 255;
  // Held until the save has returned, so another command taking the lock cannot change the values
  // while they are being written out.
  MIO_WriteGuard guard(rwlock);
  DeviceData->JsonToData(json);
  // The request is merged into the record before the save, so after -1 the memory holds the new
  // values while the save did not succeed.
  return DeviceData->SaveDataToJSON((path + "device.json").c_str()) ? 0 : -1;
}

int BUSL_DeviceManage::RestoreDeviceGenlock() { return 0; }

int BUSL_DeviceManage::SetDeviceVideoOutEn(int enable) {
  (void)enable;
  return 0;
}

int SendHDRInforToSUBCard(BUSL_DeviceManage* dm, int hdr) {
  (void)dm;
  (void)hdr;
  return 0;
}

void GetSlotPhyOffline(BUSL_DeviceManage* dm) { (void)dm; }
