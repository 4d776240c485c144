// Background commands (class 9): the command table and its handlers.
#include "DAT/DAT_ProtocolBKG.h"

#include <cstring>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/background/BUSL_BKGListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

constexpr uint8_t kBKGBase = 9;
constexpr size_t kBKGNameMax = 32;  // bytes of "general"."name"

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
BUSL_BKGListManage* List() { return gpVexlarBox ? gpVexlarBox->BKGListManage.get() : nullptr; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// A background id of a request: 2 when missing or not an integer, 16 outside lo..kBKGMaxId.
// missingAck: the code of a missing member (the delete answers 16 for it).
bool ItemId(DAT_ProtocolOrvo* p, const MIO_JSON* item, int lo, int32_t& id, uint8_t missingAck) {
  if (!MIO_JSON_HasKey(item, "bkgId")) return Refuse(p, missingAck) != 0;
  if (!MIO_JSON_TryGetObjectItemInt(item, "bkgId", id)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  if (id < lo || id > kBKGMaxId) return Refuse(p, ERR_F_IDERROR) != 0;
  return true;
}

// The items of a write, every one checked by check before the first is applied: a bad item
// refuses the whole request with its code and nothing changes. An empty array is refused.
template <typename Check>
bool CheckedItems(DAT_ProtocolOrvo* p, const MIO_JSON* body, std::vector<MIO_JSON*>* items, Check check) {
  const int n = MIO_JSON_GetArraySize(body);
  if (n <= 0) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  for (int i = 0; i < n; ++i) {
    MIO_JSON* item = MIO_JSON_GetArrayItem(body, i);
    if (!cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!check(item)) return false;
    items->push_back(item);
  }
  return true;
}

// A list element: the background's whole record with "name" (its "general"."name") added, or
// {"name", "bkgId"}.
MIO_JSON* ListElement(const BUSL_BKGManage& b, bool whole) {
  if (!b.BKGData) return nullptr;
  char name[kBKGNameMax + 1] = {};
  b.BKGData->GetObjectString("general", "name", name, sizeof name);
  MIO_JSONPtr o = whole ? b.BKGData->DataToJson() : MIO_JSONPtr(MIO_JSON_CreateObject());
  if (!o) return nullptr;
  MIO_JSON_AddItemToObject(o.get(), "name", MIO_JSON_CreateString(name));
  if (!whole) MIO_JSON_AddItemToObject(o.get(), "bkgId", MIO_JSON_CreateNumber(b.Id));
  return o.release();
}

// Moves item's member into a new object of its own named into, which replaces any such member:
// {"image": x} becomes {"data": {"image": x}}. False when the object cannot be made.
bool MoveInto(MIO_JSON* item, const char* member, const char* into) {
  MIO_JSON* outer = MIO_JSON_CreateObject();
  if (!outer) return false;
  MIO_JSON_AddItemToObject(outer, member, MIO_JSON_DetachItemFromObject(item, member));
  MIO_JSON_DeleteItemFromObject(item, into);
  MIO_JSON_AddItemToObject(item, into, outer);
  return true;
}

// Prints a read's reply; the class's own line when it does not fit.
int PrintRead(DAT_ProtocolOrvo* p, const MIO_JSON* reply, const char* failure) {
  if (DAT_PrintReply(p, reply)) return 1;
  LOG_ERROR("%s", failure);
  return 0;
}

// ---- reads -------------------------------------------------------------------------------

int ParserBKG_ALL_R(DAT_ProtocolOrvo* p) {
  BUSL_BKGListManage* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  const bool full = p->App4th.AproArg2 == 1;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON* bkgs = MIO_JSON_CreateArray();
  if (!reply || !o || !bkgs) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(bkgs);
    LOG_ERROR("ParserBKG_ALL_R error");
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToArray(reply.get(), o);
  MIO_JSON_AddItemToObject(o, "deviceId", MIO_JSON_CreateNumber(DeviceId()));
  MIO_JSON_AddItemToObject(o, "bkgs", bkgs);
  DAT_PermitRead<BUSL_BKGListManage> lock(*list);
  for (const auto& b : list->p_BKGListHead) {
    MIO_JSON* e = ListElement(*b, full);
    if (!e) {
      LOG_ERROR("ParserBKG_ALL_R error");
      return Refuse(p, ERR_F_INNERERROR);
    }
    MIO_JSON_AddItemToArray(bkgs, e);
  }
  return PrintRead(p, reply.get(), "ParserBKG_ALL_R error");
}

int ParserBKG_FullDetail_R(DAT_ProtocolOrvo* p) {
  BUSL_BKGListManage* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  // Ids above 255 carry their high byte in the third argument.
  const int id = p->App4th.AproArg3 << 8 | p->App4th.AproArg2;
  DAT_PermitRead<BUSL_BKGListManage> lock(*list);
  const BUSL_BKGManage* b = list->SearchBKG(id);
  if (!b) return Refuse(p, ERR_F_IDERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSONPtr rec = b->BKGData ? b->BKGData->DataToJson() : nullptr;
  if (!reply || !rec) {
    LOG_ERROR("bkg_fulldetail_error");
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(rec.get(), "deviceId", MIO_JSON_CreateNumber(DeviceId()));
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return PrintRead(p, reply.get(), "bkg_fulldetail_error");
}

// ---- writes ------------------------------------------------------------------------------

int ParserBKG_Create_W(DAT_ProtocolOrvo* p) {
  BUSL_BKGListManage* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    LOG_ERROR("ParserBKG_Create_W failed");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  std::vector<MIO_JSON*> items;
  if (!CheckedItems(p, body.get(), &items, [&](const MIO_JSON* item) {
        int32_t id = -1;
        if (!ItemId(p, item, -1, id, ERR_F_VERIFYREQERROR)) return false;
        const MIO_JSON* image = MIO_JSON_GetObjectItem(item, "image");
        const MIO_JSON* file = cJSON_IsObject(image) ? MIO_JSON_GetObjectItem(image, "fileName") : nullptr;
        if (!cJSON_IsString(file)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
        if (!file->valuestring[0]) return Refuse(p, ERR_F_IDERROR) != 0;
        return true;
      }))
    return 0;
  int last = -1;
  for (MIO_JSON* item : items) {
    // The upload becomes the record's "data"."image".
    if (!MoveInto(item, "image", "data")) return Refuse(p, ERR_F_INNERERROR);
    int id = -1;
    if (!list->AddBKG(item, &id)) {
      LOG_ERROR("ParserBKG_Create_W failed");
      return Refuse(p, ERR_F_INNERERROR);
    }
    last = id;
  }
  return DAT_AckIdJsonData(p, last);
}

int ParserBKG_Delete_W(DAT_ProtocolOrvo* p) {
  BUSL_BKGListManage* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  std::vector<MIO_JSON*> items;
  if (!CheckedItems(p, body.get(), &items, [&](const MIO_JSON* item) {
        if (!MIO_JSON_HasKey(item, "deviceId")) return Refuse(p, ERR_F_IDERROR) != 0;
        int32_t id = -1;
        return ItemId(p, item, 0, id, ERR_F_IDERROR);
      }))
    return 0;
  for (const MIO_JSON* item : items) {
    int32_t id = -1;
    MIO_JSON_TryGetObjectItemInt(item, "bkgId", id);
    LOG_INFO("delete bkg %d\n", id);
    if (list->RemoveBKG(id) != 1) {
      LOG_ERROR("ParserBKG_Delete_W failed");
      return Refuse(p, ERR_F_INNERERROR);
    }
  }
  return 1;
}

int ParserBKG_General_W(DAT_ProtocolOrvo* p) {
  BUSL_BKGListManage* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  std::vector<MIO_JSON*> items;
  if (!CheckedItems(p, body.get(), &items, [&](const MIO_JSON* item) {
        if (!MIO_JSON_HasKey(item, "deviceId")) return Refuse(p, ERR_F_IDERROR) != 0;
        int32_t id = -1;
        if (!ItemId(p, item, 0, id, ERR_F_VERIFYREQERROR)) return false;
        const MIO_JSON* name = MIO_JSON_GetObjectItem(item, "name");
        if (!cJSON_IsString(name)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
        const size_t len = strlen(name->valuestring);
        if (len == 0 || len > kBKGNameMax || !IsUtf8Format(name->valuestring)) return Refuse(p, ERR_F_IDERROR) != 0;
        return true;
      }))
    return 0;
  for (MIO_JSON* item : items) {
    MIO_JSON_DeleteItemFromObject(item, "deviceId");
    if (!MoveInto(item, "name", "general")) return Refuse(p, ERR_F_INNERERROR);
    if (list->UpdateBKGGeneral(item) != 1) {
      LOG_ERROR("ParserBKG_General_W error");
      return Refuse(p, ERR_F_INNERERROR);
    }
  }
  return 1;
}

const DAT_ProcessorStru processorStru[] = {
    {0x00, ParserBKG_ALL_R, nullptr, nullptr, nullptr},
    {0x01, ParserBKG_FullDetail_R, nullptr, nullptr, nullptr},
    {0x02, nullptr, ParserBKG_Create_W, nullptr, nullptr},
    {0x03, nullptr, ParserBKG_Delete_W, nullptr, nullptr},
    {0x04, nullptr, ParserBKG_General_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_BKG_Init() { return DAT_RegisterProcessor(kBKGBase, processorStru); }
