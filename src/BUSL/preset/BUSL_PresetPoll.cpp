// Preset polling: the poll settings of a screen preset manager and the poll thread that recalls
// the members of a group in zorder, one group time apart.
//
// Each settings change bumps a generation under PollCondMux and wakes the thread; a thread
// serves only the generation it was started for, and checks it again under the screen's write
// lock (the lock PresetPoll runs under) before every recall, so two threads never recall on
// one screen.
#include <algorithm>
#include <thread>

#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

int BUSL_ScreenPresetManage::PresetPoll(const MIO_JSON* request) {
  if (!request) return -1;
  int32_t enable = 0, group = 0;
  MIO_JSON_TryGetObjectItemInt(request, "enable", enable);
  MIO_JSON_TryGetObjectItemInt(request, "presetGroupId", group);
  // The same settings again change nothing, unless their thread ended (its group was deleted
  // and made anew): then they start polling again.
  if (enable == PresetPollManage.enable && group == PresetPollManage.group_id &&
      (!enable || pollThreads_.load() > 0))
    return 0;
  MIO_JSONPtr file(MIO_JSON_CreateObject());
  if (!file) return -1;
  cJSON_AddNumberToObject(file.get(), "enable", enable);
  cJSON_AddNumberToObject(file.get(), "groupId", group);
  const std::string name = path + "PollPreset.json";
  if (MIO_JSON_ToFile(name.c_str(), file.get()) != 1) {
    LOG_ERROR("%s not written", name.c_str());
    return -1;
  }
  PresetPollManage.enable = enable;
  PresetPollManage.group_id = group;
  {
    std::lock_guard<std::mutex> g(PollCondMux);
    ++pollGeneration_;
  }
  PollCond.notify_all();  // a thread of the earlier settings wakes and ends
  if (!GroupListManage || !enable) return 0;
  if (!GroupListManage->SearchGroupManageFromId(group)) return 0;
  PresetPollManage.addr = static_cast<uint32_t>(group);
  StartPollThread();
  return 0;
}

void BUSL_ScreenPresetManage::StopPoll() {
  {
    std::lock_guard<std::mutex> g(PollCondMux);
    pollStop_ = true;
    ++pollGeneration_;
  }
  PollCond.notify_all();
}

bool BUSL_ScreenPresetManage::PollCurrent(uint64_t generation) {
  std::lock_guard<std::mutex> g(PollCondMux);
  return !pollStop_ && generation == pollGeneration_;
}

void BUSL_ScreenPresetManage::StartPollThread() {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(PollCondMux);
    if (pollStop_) return;
    generation = pollGeneration_;
  }
  PresetPollManage.old_group_id = PresetPollManage.group_id;
  ++pollThreads_;  // counted from here, so that a waiter never misses a starting thread
  try {
    std::thread t(PresetPoll_Pthread, shared_from_this(), generation);
    Pthread_PresetPoll = t.get_id();
    t.detach();
  } catch (const std::exception& e) {
    --pollThreads_;
    LOG_ERROR("preset poll thread of screen %d not started: %s", screenId, e.what());
  }
}

namespace {

std::chrono::milliseconds PollSecond(const BUSL_ScreenPresetManage* m) {
  return m && m->pFather ? m->pFather->pollSecond : std::chrono::milliseconds(1000);
}

}  // namespace

int WaitPollSeconds(BUSL_ScreenPresetManage* manager, int seconds, uint64_t generation) {
  if (!manager) return -1;
  // A group time of 0 would recall back to back under the screen's lock.
  const auto wait = PollSecond(manager) * std::max(seconds, 1);
  std::unique_lock<std::mutex> l(manager->PollCondMux);
  manager->PollCond.wait_for(l, wait, [&] { return !manager->PollCurrentLocked(generation); });
  return 0;
}

int WaitPoll(BUSL_ScreenPresetManage* manager, const BUSL_GroupManage* group, uint64_t generation) {
  if (!manager || !group) return -1;
  return WaitPollSeconds(manager, group->time, generation);
}

void PresetPoll_Pthread(std::shared_ptr<BUSL_ScreenPresetManage> m, uint64_t generation) {
  struct Count {
    BUSL_ScreenPresetManage* m;
    ~Count() { --m->pollThreads_; }
  } count{m.get()};
  const int screenId = m->screenId;
  BUSL_PresetListManage* list = m->pFather;
  if (!list) return;
  // Recalls wait for the end of start-up.
  while (!list->LoadFinished()) {
    if (!m->PollCurrent(generation)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (;;) {
    bool recalled = false;
    int time = 1;
    for (int zorder = 0; zorder <= kPresetGroupZorderMax; ++zorder) {
      if (!m->PollCurrent(generation)) return;
      if (list->SearchScreenPresetFromId(screenId) != m.get()) return;
      BUSL_ScreenListManage* screens = list->screens;
      if (!screens) return;
      screens->PermitRead();
      BUSL_ScreenManage* s = screens->SearchScreen(screenId);
      if (!s) {
        screens->PermitRelease();
        return;
      }
      s->PermitWrite();
      m->PermitRead();
      const BUSL_GroupManage* g =
          m->GroupListManage ? m->GroupListManage->SearchGroupManageFromId(m->PresetPollManage.group_id) : nullptr;
      const bool end = !g || !m->PresetPollManage.enable || !m->PollCurrent(generation);
      const BUSL_GroupNodeManage* member = end ? nullptr : g->SearchGroupNodeManageByZorder(zorder);
      if (g) time = g->time;
      if (member) {
        if (Play(m.get(), s, member->preset_id, kPresetTypeStored) != 0)
          LOG_ERROR("poll of screen %d: preset %d not recalled", screenId, member->preset_id);
        recalled = true;
      }
      m->PermitRelease();
      s->PermitRelease();
      screens->PermitRelease();
      if (end) return;
      if (member) WaitPollSeconds(m.get(), time, generation);
    }
    // A group without reachable members idles one group time per pass instead of spinning.
    if (!recalled) WaitPollSeconds(m.get(), time, generation);
  }
}
