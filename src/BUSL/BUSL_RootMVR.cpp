// The multiviewer's view of the root: the chassis's card access and the screen and input facts
// a window change reads (under the screen-list, screen and input locks, before the multiviewer
// lock is taken).
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_InterfaceManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"

namespace {

constexpr int kCaptionFont = 3;
constexpr int kCaptionSpace = 100;

// An input of an IP decoding card is named after the card's montage output: montage 1 for the
// card's fourth input, montage 0 otherwise.
bool MontageName(int inputId, BUSL_MVRSource* s) {
  BUSL_IPCManage_t* cards = gpVexlarBox->IPCCard.get();
  const int slot = BUSL_InputSlot(inputId);
  if (!cards || inputId > 159 || !cards->IsIPCCard(slot)) return false;
  const std::string key = inputId == IPCInputBase(slot) + 3 ? "montageId1" : "montageId0";
  char name[600] = {};
  cards->PermitRead();
  BUSL_IPCData_t* card = cards->GetSubcardIPCData(slot);
  const bool got = card && card->cardData && card->cardData->GetObjectString(key.c_str(), "name", name, sizeof name);
  cards->PermitRelease();
  if (!got) return false;
  s->found = true;
  s->name = name;
  return true;
}

BUSL_MVRSource ReadRootSource(int type, int id) {
  BUSL_MVRSource s;
  if (!gpVexlarBox || id < 0) return s;
  if (type == kMVRWinScreen) {
    BUSL_ScreenListManage* list = gpVexlarBox->ScreenListManage.get();
    if (!list) return s;
    list->PermitRead();
    if (BUSL_ScreenManage* screen = list->SearchScreen(id)) {
      screen->PermitRead();
      s.found = true;
      s.width = screen->width;
      s.height = screen->height;
      s.name = screen->name;
      s.x = static_cast<int>(screen->x);
      s.y = static_cast<int>(screen->y);
      if (BUSL_InterfaceListManage* list = screen->InterfaceListManage.get())
        for (int i = 0; i < list->Count(); ++i) {
          const BUSL_InterfaceManage* in = list->At(i);
          if (!in || in->outputId < 0 || in->outputId >= kOutputCount || screen->IsOutputValid(in->outputId) != 1)
            continue;
          s.outputs.push_back({in->outputId, in->x, in->y, in->cropx, in->cropy, in->width, in->height});
        }
      screen->PermitRelease();
    }
    list->PermitRelease();
  } else if (type == kMVRWinInput) {
    if (MontageName(id, &s)) return s;
    BUSL_InputManage* inputs = gpVexlarBox->InputManage.get();
    char name[600] = {};
    if (inputs && inputs->InputName(id, name, sizeof name)) {
      s.found = true;
      s.name = name;
    }
  }
  return s;
}

// A caption in font 3 at its full row height, centred.
int RenderRootCaption(int width, int rows, const std::string& text, uint8_t* bitmap, size_t len) {
  std::wstring wide;
  if (!FUTF82WConvert(text.c_str(), &wide)) return -1;
  return DrawFont(width, rows, rows, wide.c_str(), bitmap, static_cast<uint32_t>(len), kCaptionFont, kCaptionSpace,
                  En_CenterAlignment, 0);
}

// The screen list's and the screen's read locks are held while fn runs: a rename waits.
bool HoldRootScreenName(int id, const std::function<void(const std::string&)>& fn) {
  BUSL_ScreenListManage* list = gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr;
  if (!list) return false;
  list->PermitRead();
  BUSL_ScreenManage* screen = list->SearchScreen(id);
  if (screen) {
    screen->PermitRead();
    fn(screen->name);
    screen->PermitRelease();
  }
  list->PermitRelease();
  return screen != nullptr;
}

}  // namespace

void BUSL_RootWireMVR(BUSL_MVR_Manage& mvr) {
  mvr.chassis = BUSL_ChassisCardAccess();
  mvr.readSource = ReadRootSource;
  mvr.renderCaption = RenderRootCaption;
  mvr.holdScreenName = HoldRootScreenName;
}
