// Output interface of a screen: binding to its output card and the screen size it implies.
#include "BUSL/screen/BUSL_InterfaceManage.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BUSL/screen/BUSL_InterfaceListManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"

namespace {

// Ties one rectangle of a screen to an output card channel and keeps that tie in a JSON file. Init
// reads the file into the members and binds against the card found in the slot; UpdateInterface
// does the same from a client's entry, then recomputes the screen's bounding box and saves. Both
// go through Bind, which decides whether the record keeps its output or falls back to 255. The
// cards are reached through the parent list and its screen, so that chain must be set before
// binding.
constexpr const char* kInterfaceTemplate = "./node/screenOutInterface.json";
constexpr const char* kPrefix = "OutInterface";

const BUSL_CardAccess* AccessOf(const BUSL_InterfaceListManage* list) {
  return list && list->pFatherScreen ? &list->pFatherScreen->chassis : nullptr;
}

}  // namespace

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct() {
  return std::make_unique<BUSL_InterfaceManage>();
}

// Names unlike those FileName writes for 0..79 give -1: "OutInterface7.json" yields 7, while
// "OutInterface07.json" and "OutInterface80.json" are refused. The first-digit test also stops the
// blanks and signs that strtol would accept.
int ParseInterfaceFileName(const char* name) {
  if (!name || strncmp(name, kPrefix, strlen(kPrefix)) != 0) return -1;
  const char* digits = name + strlen(kPrefix);
  if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != '.')) return -1;
  char* end = nullptr;
  const long k = strtol(digits, &end, 10);
  if (strcmp(end, ".json") != 0 || k < 0 || k > kInterfaceIdMax) return -1;
  return static_cast<int>(k);
}

std::string BUSL_InterfaceManage::FileName() const {
  return path + kPrefix + std::to_string(interfaceId) + ".json";
}

void BUSL_InterfaceManage::Init(const std::string& folder, int k, BUSL_InterfaceListManage* list) {
  path = folder;
  interfaceId = k;
  pFatherInterfaceList = list;
  const std::string file = FileName();
  // InterfaceData stays null on failure, which is how the list's Load knows to drop the record.
  InterfaceData = DAT_DataClassCreateWithFile(kInterfaceTemplate, file.c_str());
  if (!InterfaceData) {
    LOG_ERROR("interface file %s cannot be opened", file.c_str());
    return;
  }
  outputId = InterfaceData->GetInt("outputId", 0);
  x = InterfaceData->GetInt("x", 0);
  y = InterfaceData->GetInt("y", 0);
  width = InterfaceData->GetInt("width", 0);
  height = InterfaceData->GetInt("height", 0);
  cropx = InterfaceData->GetInt("cropx", 0);
  cropy = InterfaceData->GetInt("cropy", 0);
  interface_type = InterfaceData->GetInt("interfaceType", 0);
  model_id = InterfaceData->GetInt("modelId", kModelIdNoCard);
  // Last, because it compares the outputId and model_id just read with the card in the slot.
  Bind(false);
  LOG_DEBUG("Update interface id[%d] x[%d] y[%d] width[%d] height[%d]", k, x, y, width, height);
}

// Binds the record to the card of its output. Ids that name no output card (80..254) are kept
// unbound: they must never index the slot records.
void BUSL_InterfaceManage::Bind(bool fromClient) {
  if (outputId < 0 || outputId >= kOutputCount) {
    if (outputId != kOutputNone)
      LOG_ERROR("interface %d: output id %d names no output, kept unbound", interfaceId, outputId);
    outputId = kOutputNone;
    slotId = kOutputNone;
    slotposId = 0;
    return;
  }
  const BUSL_CardAccess* a = AccessOf(pFatherInterfaceList);
  // Four channels to a card, slots two apart: output 13 gives slot 20 + 2 x 3 = 26 and channel 1.
  const uint8_t s = OutputSlot(outputId), c = OutputChannel(outputId);
  if (fromClient) {
    // A client's choice takes the type and model of the card present now, so the next Init
    // compares against that model.
    if (a && a->slots) {
      interface_type = a->slots->InterfaceType(s, c);
      model_id = a->slots->ModelId(s);
    }
    InterfaceData->SetInt("interfaceType", interface_type);
    InterfaceData->SetInt("modelId", model_id);
    InterfaceData->SetInt("slotId", s);
  } else if (a && a->slots && model_id != a->slots->ModelId(s) &&
             pFatherInterfaceList->pFatherScreen->IsOutputValid(outputId)) {
    // The saved model differs from the card's on a valid output: the record lets go of it and
    // stores 255, so a later load finds it unbound without logging an error.
    outputId = kOutputNone;
    slotId = kOutputNone;
    slotposId = 0;
    InterfaceData->SetInt("outputId", kOutputNone);
    if (!InterfaceData->Save()) LOG_ERROR("interface file %s not saved", FileName().c_str());
    LOG_DEBUG("interface_type != device_interface_type outputId=%d,interfaceType=%d", outputId,
              interface_type);
    return;
  }
  slotId = s;
  slotposId = c;
}

void BUSL_InterfaceManage::Dispose() { InterfaceData.reset(); }

void BUSL_InterfaceManage::UpdateInterface(const MIO_JSON* entry) {
  if (!entry || !InterfaceData) return;
  InterfaceData->JsonToData(entry);
  outputId = InterfaceData->GetInt("outputId", kOutputNone);
  // A client value the record refused (out of its range) must not leave an old binding.
  int32_t given = 0;
  // If the record kept 5 after a client sent 90, given and outputId differ and the interface ends
  // unbound instead of staying on 5.
  if (MIO_JSON_TryGetObjectItemInt(entry, "outputId", given) && given != outputId) {
    LOG_ERROR("interface %d: output id %d refused", interfaceId, given);
    outputId = kOutputNone;
    InterfaceData->SetInt("outputId", kOutputNone);
  }
  x = InterfaceData->GetInt("x", 0);
  y = InterfaceData->GetInt("y", 0);
  cropx = InterfaceData->GetInt("cropx", 0);
  cropy = InterfaceData->GetInt("cropy", 0);
  width = InterfaceData->GetInt("width", 0);
  height = InterfaceData->GetInt("height", 0);
  // Before Save, since for a valid output Bind puts the interface type, model and slot into
  // InterfaceData.
  Bind(true);
  UpdataScreenSize();
  if (!InterfaceData->Save()) LOG_ERROR("interface file %s not saved", FileName().c_str());
}

// The output comes from InterfaceData; 255 fails the range test and returns ERR_F_IDERROR before
// the bus is used.
uint8_t BUSL_InterfaceManage::WriteInterfaceParam(int code, uint16_t length, uint8_t* data) {
  const BUSL_CardAccess* a = AccessOf(pFatherInterfaceList);
  const int o = InterfaceData ? InterfaceData->GetInt("outputId", 0) : 0;
  if (!a || !a->bus || !a->slots || o < 0 || o >= kOutputCount) return ERR_F_IDERROR;
  const uint8_t slot = OutputSlot(o);
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(code);
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.model_id = static_cast<uint16_t>(a->slots->DataModelId(slot));
  pro.subcard_info.channel = OutputChannel(o);
  pro.subcard_info.data_len = length;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type = a->slots->ProtocolType(slot);
  return static_cast<uint8_t>(a->bus->WriteOutputCard(&pro));
}

// Example: 1920x1080 at (100,0) beside 1920x1080 at (2020,0) gives minX 100 and maxX 3940, so the
// screen is 3840x1080 with origin (100,0). An empty list leaves the old size in place.
int BUSL_InterfaceManage::UpdataScreenSize() {
  BUSL_InterfaceListManage* list = pFatherInterfaceList;
  if (!list) {
    LOG_ERROR("UpdataScreenSize :pInterface or pInterface->pFatherInterfaceList is NULL");
    return 0;
  }
  BUSL_ScreenManage* screen = list->pFatherScreen;
  if (!screen) {
    LOG_ERROR("UpdataScreenSize :pInterfaceList->pFatherScreen is NULL");
    return 0;
  }
  const int n = list->Count();
  if (n == 0) return 1;
  // Minima start at the top and maxima at 0 so that the first record replaces them.
  uint32_t minX = UINT32_MAX, minY = UINT32_MAX, maxX = 0, maxY = 0;
  for (int i = 0; i < n; ++i) {
    const BUSL_InterfaceManage* it = list->At(i);
    if (!it) {
      LOG_ERROR("UpdataScreenSize :pInterfaceList node %d is NULL", i);
      return 0;
    }
    const uint32_t ix = static_cast<uint32_t>(it->x), iy = static_cast<uint32_t>(it->y);
    minX = std::min(minX, ix);
    minY = std::min(minY, iy);
    maxX = std::max(maxX, ix + static_cast<uint32_t>(it->width));
    maxY = std::max(maxY, iy + static_cast<uint32_t>(it->height));
  }
  screen->width = static_cast<int>(maxX - minX);
  screen->height = static_cast<int>(maxY - minY);
  screen->x = minX;
  screen->y = minY;
  if (screen->OutModeData) {
    DAT_DataClass* m = screen->OutModeData.get();
    m->SetObjectInt("size", "width", screen->width);
    m->SetObjectInt("size", "height", screen->height);
    m->SetObjectInt("size", "x", static_cast<int32_t>(screen->x));
    m->SetObjectInt("size", "y", static_cast<int32_t>(screen->y));
    // A failed save is logged but does not change the result: the screen in memory already has its
    // new size.
    if (!m->Save()) LOG_ERROR("screenOutMode.json of screen %d not saved", screen->screenId);
  }
  LOG_DEBUG("Update screen resolution x[%d] y[%d] width[%d] height[%d]", screen->x, screen->y,
            screen->width, screen->height);
  return 1;
}
