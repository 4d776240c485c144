// Preset list: the global preset configuration and the per-screen preset managers.
#include "BUSL/preset/BUSL_PresetListManage.h"

#include <dirent.h>

#include <algorithm>
#include <thread>

#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolPreset.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

std::unique_ptr<BUSL_PresetListManage> BUSL_PresetListManageStruct() {
  return std::make_unique<BUSL_PresetListManage>();
}

namespace {

std::unique_ptr<DAT_DataClass> ConfigRecord(const std::string& file) {
  auto record = DAT_DataClassCreate();
  snprintf(record->filename, sizeof record->filename, "%s", kPresetConfigTemplate);
  if (!record->Init()) return nullptr;
  record->dataFileName = file;
  if (MIO_FileExist(file.c_str()) && !record->LoadDataFromJSON(file.c_str()))
    LOG_ERROR("%s unreadable, template values used", file.c_str());
  return record;
}

}  // namespace

void BUSL_PresetListManage::Init(const std::string& dataPath) {
  path = dataPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  {
    std::lock_guard<std::mutex> g(mu_);
    p_ScreenPresetHead.clear();
    PresetConfig = ConfigRecord(path + "/presetConfig.json");
    if (!PresetConfig) LOG_ERROR("tu->PresetConfig init error!");
  }
  DAT_Preset_Init();
}

void BUSL_PresetListManage::Load() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (PresetConfig && MIO_FileExist(PresetConfig->dataFileName.c_str()))
      PresetConfig->LoadDataFromJSON(PresetConfig->dataFileName.c_str());
  }
  DIR* d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string folder = path + "/" + n + "/";
    LOG_DEBUG("filename = %s", n.c_str());
    if (!is_dir(folder.c_str())) continue;
    // Folder Screen<N> belongs to screen N; anything else is not a screen's.
    const int id = ParseScreenFolderName(n.c_str());
    if (id < 0) {
      LOG_ERROR("preset folder %s is no screen's, skipped", folder.c_str());
      continue;
    }
    if (SearchScreenPresetFromId(id)) continue;
    auto manager = BUSL_GetPresetListManageInstance();
    manager->Init(folder);
    manager->screenId = static_cast<uint16_t>(id);
    manager->pFather = this;
    manager->Load();
    if (manager->screenId != id) {
      LOG_ERROR("%sPresetList.json names screen %d, kept as screen %d", folder.c_str(), manager->screenId, id);
      manager->screenId = static_cast<uint16_t>(id);
    }
    if (AddScreenPreset(manager) == 0) manager->ResumePoll();
  }
}

void BUSL_PresetListManage::Dispose() {
  std::vector<std::shared_ptr<BUSL_ScreenPresetManage>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    all.swap(p_ScreenPresetHead);
  }
  for (auto& m : all) m->StopPoll();
  // Nobody holds a screen lock here, so the threads get to their stop check; they read this
  // list until then.
  for (auto& m : all)
    for (int i = 0; i < 500 && m->PollThreadsRunning() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int BUSL_PresetListManage::AddScreenPreset(std::shared_ptr<BUSL_ScreenPresetManage> manager) {
  if (!manager) return -1;
  manager->pFather = this;
  const std::string folder = path + "/Screen" + std::to_string(manager->screenId);
  if (!MIO_DirectoryExist(folder.c_str()) && !MIO_CreateDirectory(folder.c_str())) {
    LOG_ERROR("preset folder %s not created", folder.c_str());
    return -1;
  }
  std::lock_guard<std::mutex> g(mu_);
  p_ScreenPresetHead.push_back(std::move(manager));
  return 0;
}

int BUSL_PresetListManage::DeleteScreenPreset(int screenId) {
  std::shared_ptr<BUSL_ScreenPresetManage> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = std::find_if(p_ScreenPresetHead.begin(), p_ScreenPresetHead.end(),
                           [screenId](const auto& m) { return m->screenId == screenId; });
    if (it == p_ScreenPresetHead.end()) {
      LOG_ERROR(" DeletepScreenPreset ERROR!!!");
      return -1;
    }
    gone = *it;
    p_ScreenPresetHead.erase(it);
  }
  // The poll thread may wait for a lock our caller holds: it is told to stop and keeps the
  // manager alive until it has seen that, instead of being waited for here.
  gone->StopPoll();
  const std::string folder = path + "/Screen" + std::to_string(screenId);
  if (MIO_DirectoryExist(folder.c_str()) && !MIO_DeleteDirectory(folder.c_str()))
    LOG_ERROR("preset folder %s not deleted", folder.c_str());
  return 0;
}

std::vector<std::shared_ptr<BUSL_ScreenPresetManage>> BUSL_PresetListManage::Managers() {
  std::lock_guard<std::mutex> lock(mu_);
  return p_ScreenPresetHead;
}

BUSL_ScreenPresetManage* BUSL_PresetListManage::SearchScreenPresetFromId(int screenId) {
  return SharedScreenPreset(screenId).get();
}

std::shared_ptr<BUSL_ScreenPresetManage> BUSL_PresetListManage::SharedScreenPreset(int screenId) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& m : p_ScreenPresetHead)
    if (m->screenId == screenId) return m;
  return nullptr;
}

int BUSL_PresetListManage::Count() {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<int>(p_ScreenPresetHead.size());
}

BUSL_ScreenPresetManage* BUSL_PresetListManage::ScreenPresetFor(BUSL_ScreenManage* s) {
  if (!s) return nullptr;
  if (BUSL_ScreenPresetManage* m = SearchScreenPresetFromId(s->screenId)) return m;
  auto manager = BUSL_GetPresetListManageInstance();
  manager->Init(path + "/Screen" + std::to_string(s->screenId) + "/");
  manager->screenId = static_cast<uint16_t>(s->screenId);
  manager->screen = s;
  BUSL_ScreenPresetManage* raw = manager.get();
  if (AddScreenPreset(std::move(manager)) != 0) return nullptr;
  return raw;
}

BUSL_PresetEffect BUSL_PresetListManage::ReadEffect() {
  std::lock_guard<std::mutex> g(mu_);
  BUSL_PresetEffect e;
  if (PresetConfig) {
    e.enable = PresetConfig->GetInt("effectEnable", 0);
    e.time = PresetConfig->GetInt("effectTime", 5);
  }
  return e;
}

MIO_JSONPtr BUSL_PresetListManage::ConfigJson() {
  std::lock_guard<std::mutex> g(mu_);
  return PresetConfig ? PresetConfig->DataToJson() : nullptr;
}

int BUSL_PresetListManage::WriteConfig(const MIO_JSON* item) {
  std::lock_guard<std::mutex> g(mu_);
  if (!PresetConfig || !item) return -1;
  MIO_JSONPtr before = PresetConfig->DataToJson();
  const DAT_JsonFit fit = PresetConfig->JsonToDataChecked(item);
  if (fit == DAT_JSON_MISTYPED) return -3;
  if (fit != DAT_JSON_FITS) return -2;
  if (!PresetConfig->Save()) {
    PresetConfig->JsonToData(before.get());
    LOG_ERROR("%s not saved", PresetConfig->dataFileName.c_str());
    return -1;
  }
  return 0;
}
