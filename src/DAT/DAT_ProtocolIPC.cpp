// IP-camera source commands (class 10): the command table and its handlers.
#include "DAT/DAT_ProtocolIPC.h"

#include <set>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/ipsource/BUSL_IPCCropManage.h"
#include "BUSL/ipsource/BUSL_IPCGroupManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

// Serves the IP-camera source commands: a static table pairs function codes with handlers, and
// DAT_Protocol_IPC_Init registers it under base 10. A handler typically fetches a manager from
// gpVexlarBox, parses the request, calls the manager and prints a JSON array over the request
// buffer. Refusals mostly go through Refuse, which leaves the code in Ack and returns 0. Many
// writes lock the catalogue for one element at a time, so elements done before a refusal stay
// done. Some writes edit the parsed request and send it back as the reply.
constexpr uint8_t kIPCBase = 10;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
// The pointer is borrowed from the box, and is null while there is no box or no catalogue in it,
// so callers test it before use.
BUSL_IPCListManage_t* List() { return gpVexlarBox ? gpVexlarBox->IPCListManage.get() : nullptr; }
BUSL_IPCManage_t* Cards() { return gpVexlarBox ? gpVexlarBox->IPCCard.get() : nullptr; }

// Returns 0, the handler's failure value, so a handler can set the code and leave in one
// statement.
int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

bool Int(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}
// Only the presence of deviceId is tested; its value is not compared with DeviceId(). A null
// element, as from an empty array, is not an object and fails here.
bool HasDevice(const MIO_JSON* o) { return cJSON_IsObject(o) && MIO_JSON_HasKey(o, "deviceId"); }

// AproArg2 is the low byte and AproArg3 the high one: 44 and 1 give 1 << 8 | 44 = 300.
int Id16(const DAT_ProtocolOrvo* p) { return p->App4th.AproArg3 << 8 | p->App4th.AproArg2; }

// The acknowledge code of a refused operation: 2 malformed, 16 a value or an id refused, 17
// nothing free, 7 anything else.
uint8_t AckOf(int rc, bool idNamed) {
  // A result of -1 is read in the light of the request. If the element named an id, the id is at
  // fault and the code is 16; if it named none, the request itself is, and the code is 2.
  switch (rc) {
    case -1: return idNamed ? ERR_F_IDERROR : ERR_F_VERIFYREQERROR;
    case -3: return ERR_F_OVERRUN;
    case ret_value_refused: return ERR_F_IDERROR;
    case ret_malformed: return ERR_F_VERIFYREQERROR;
    default: return ERR_F_INNERERROR;
  }
}

// Write replies of this class: printed like every reply, with the class's own line on failure.
int PrintWrite(DAT_ProtocolOrvo* p, const MIO_JSON* reply) {
  if (!DAT_PrintReply(p, reply)) {
    LOG_ERROR(">>IPC-- MIO_JSON_PrintPreallocated ERROR!!!");
    return 0;
  }
  // Set only after the print has worked, because this flag makes the dispatcher measure the buffer
  // as a JSON reply. Without it a kind 2 command answers with no data.
  p->WriteAckISJson = 1;
  return 1;
}

// The request array, or nullptr with code 2.
MIO_JSONPtr Body(DAT_ProtocolOrvo* p) {
  MIO_JSONPtr j = DAT_ParseRequestJson(p);
  // DAT_ParseRequestArray would set code 7 for the same failure; this class answers 2, so the
  // check is made here.
  if (!j || !cJSON_IsArray(j.get())) {
    LOG_ERROR("pjsonRootArray is null");
    p->Ack = ERR_F_VERIFYREQERROR;
    return nullptr;
  }
  return j;
}

MIO_JSON* AddObject(MIO_JSON* array) {
  // The array owns the new object. The returned pointer is borrowed and lasts as long as the array
  // does.
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToArray(array, o);
  return o;
}
void AddNum(MIO_JSON* o, const char* k, double v) { MIO_JSON_AddItemToObject(o, k, MIO_JSON_CreateNumber(v)); }

// Walks a write request: each element names the device, and op runs on it under the
// catalogue's write lock, answering 0 or the code that refuses it and ends the walk. Returns
// what the handler returns on the way out (0 where refused).
template <class Op>
int WalkUnderLock(DAT_ProtocolOrvo* p, BUSL_IPCListManage_t& list, MIO_JSON* body, Op op) {
  // An empty array does no work and still returns 1. When the second of three elements is refused,
  // the first stays applied, the third is not tried and the handler returns 0.
  for (MIO_JSON* e = body->child; e; e = e->next) {
    if (!HasDevice(e)) return Refuse(p, ERR_F_VERIFYREQERROR);
    uint8_t ack = 0;
    {
      // The inner block drops the lock after each element, so other readers and writers can get in
      // between two elements. An op must not count on state it saw during an earlier one.
      DAT_PermitWrite<BUSL_IPCListManage_t> lock(list);
      ack = op(e);
    }
    if (ack != 0) return Refuse(p, ack);
  }
  return 1;
}

// The request and the "sourceList" of its first element, or nullptr with code 2.
MIO_JSON* SourceListBody(DAT_ProtocolOrvo* p, MIO_JSONPtr& body) {
  // The returned list lies inside the parsed tree, so the tree is handed to the caller through
  // body and must outlive every use of the list.
  body = Body(p);
  if (!body) return nullptr;
  // Only the first element is looked at. Elements after it are not acted on, though a handler that
  // prints body echoes them.
  MIO_JSON* first = MIO_JSON_GetArrayItem(body.get(), 0);
  MIO_JSON* sources = MIO_JSON_GetObjectItem(first, "sourceList");
  if (!HasDevice(first) || !cJSON_IsArray(sources)) {
    Refuse(p, ERR_F_VERIFYREQERROR);
    return nullptr;
  }
  return sources;
}

// ---- sources, channels, streams --------------------------------------------------------

int SourceListLike(DAT_ProtocolOrvo* p, bool group) {
  // Serves both the whole source list and the list of one group. The reply is the request itself
  // with "sourceList" and "nums" of its first element replaced, so other members the client sent
  // come back unchanged.
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = Body(p);
  if (!body) return 0;
  MIO_JSON* first = MIO_JSON_GetArrayItem(body.get(), 0);
  int32_t groupId = -1;
  if (!HasDevice(first) || (group && !Int(first, "groupId", groupId))) {
    LOG_ERROR(first ? "ptemp is null" : "pJsonRoot is null");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  MIO_JSON* sources = MIO_JSON_CreateArray();
  int nums = 0;
  {
    // The lock covers only the listing. The result is held in sources, apart from the request, so
    // the replacing and printing below need no lock.
    DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
    nums = group ? list->GetGroupIpcSourceList(groupId, first, sources)
                 : list->GetIpcSourceList(first, sources);
  }
  // The old member can go only now, because the list call above receives first as its input.
  // Removing it before adding keeps the reply from carrying two members of the same name.
  MIO_JSON_DeleteItemFromObject(first, "sourceList");
  MIO_JSON_AddItemToObject(first, "sourceList", sources);
  MIO_JSON_DeleteItemFromObject(first, "nums");
  AddNum(first, "nums", nums);
  return PrintWrite(p, body.get());
}

int ParserIPCSourceList_W(DAT_ProtocolOrvo* p) { return SourceListLike(p, false); }

int ParserIPCCameraList_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCManage_t* cards = Cards();
  const int capacity = p->App4th.AproArg2;
  // The value selects a decode capacity from 0 to 3; 4 and above is refused with code 16 before
  // anything is built.
  if (capacity > 3) return Refuse(p, ERR_F_IDERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = reply ? AddObject(reply.get()) : nullptr;
  MIO_JSON* cams = MIO_JSON_CreateArray();
  if (!dev || !cams || !cards) {
    // At this point cams is not attached to the reply, so it has to be freed by hand. Once it is
    // added to dev below, the reply frees it on every return.
    if (cams) MIO_JSON_Delete(cams);
    LOG_ERROR(dev ? "pJsonCameraList is null" : "pDevice is null");
    LOG_ERROR("Get camera list error");
    return Refuse(p, ERR_F_INNERERROR);
  }
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "decodeCapacity", capacity);
  MIO_JSON_AddItemToObject(dev, "ipcCameraList", cams);
  const int rc = cards->get_pool_cameralist(cams, capacity);
  if (rc < 0) {
    LOG_ERROR("Get camera list error");
    return Refuse(p, ERR_F_INNERERROR);
  }
  if (rc == kIPCScanRunning) LOG_INFO("camera scaning...");
  // A running scan is not a failure: the reply is still sent, with processSta 1, and 0 in the
  // other cases.
  AddNum(dev, "processSta", rc == kIPCScanRunning ? 1 : 0);
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCChannelList_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  const int id = Id16(p);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "sourceId", id);
  MIO_JSON* channels = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(dev, "channelList", channels);
  // An unknown id ends in code 16. The half-built reply is dropped with its owner, so nothing
  // partial is printed.
  if (list->GetChannelList(id, channels) != 0) return Refuse(p, ERR_F_IDERROR);
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCChannelFullDetail_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = Body(p);
  if (!body) return 0;
  const MIO_JSON* first = MIO_JSON_GetArrayItem(body.get(), 0);
  int32_t sid = 0, cid = 0;
  // Both ids are optional. A missing key leaves its 0, while a key that is there but gives no
  // integer is refused with code 2. A request with only "sourceId":5 therefore asks for source 5,
  // channel 0.
  if ((MIO_JSON_HasKey(first, "sourceId") && !Int(first, "sourceId", sid)) ||
      (MIO_JSON_HasKey(first, "channelId") && !Int(first, "channelId", cid)))
    return Refuse(p, ERR_F_VERIFYREQERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (list->GetChannelDetailInfo(sid, cid, reply.get()) != 0) return Refuse(p, ERR_F_IDERROR);
  return PrintWrite(p, reply.get());
}

int CreateLike(DAT_ProtocolOrvo* p, bool append) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = Body(p);
  if (!body) return 0;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  // One reply gathers what the catalogue adds for each element. If a later element is refused, the
  // reply is discarded and only the code is returned, although the sources or channels already
  // created remain.
  const int walked = WalkUnderLock(p, *list, body.get(), [&](MIO_JSON* e) -> uint8_t {
    const int rc = append ? list->AppendIPCChannel(e, reply.get()) : list->CreateIPCSource(e, reply.get());
    // Whether the element carried a sourceId decides how -1 is reported: 16 with the key, 2
    // without it.
    return rc == 0 ? 0 : AckOf(rc, MIO_JSON_HasKey(e, "sourceId"));
  });
  return walked ? PrintWrite(p, reply.get()) : 0;
}

int ParserIPCSourceCreate_W(DAT_ProtocolOrvo* p) { return CreateLike(p, false); }
int ParserIPCChannelAppend_W(DAT_ProtocolOrvo* p) { return CreateLike(p, true); }

void AddResult(MIO_JSON* e, int ok) {
  // The element comes from the client and may already hold a "result"; it is removed so that only
  // the one set here is sent. The value is turned round: ok gives 0, failure gives 1.
  MIO_JSON_DeleteItemFromObject(e, "result");
  AddNum(e, "result", ok ? 0 : 1);
}

int ParserIPCSourceDelete_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body;
  MIO_JSON* sources = SourceListBody(p, body);
  if (!sources) return 0;
  for (MIO_JSON* e = sources->child; e; e = e->next) {
    int32_t sid = -1;
    if (!cJSON_IsObject(e)) continue;
    // The tests run left to right, so the delete is not called without a valid sourceId. A failure
    // marks its own element with result 1 and the walk goes on; the command as a whole still
    // succeeds.
    AddResult(e, Int(e, "sourceId", sid) && list->DeleteIPCSource(sid) == 0);
  }
  return PrintWrite(p, body.get());
}

int ParserIPCChannelDelete_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body;
  MIO_JSON* sources = SourceListBody(p, body);
  if (!sources) return 0;
  for (MIO_JSON* s = sources->child; s; s = s->next) {
    int32_t sid = -1;
    // The answer is kept rather than acted on at once: without a sourceId the channels are still
    // walked, and each channel object is marked with result 1.
    const bool hasSource = Int(s, "sourceId", sid);
    MIO_JSON* channels = MIO_JSON_GetObjectItem(s, "channelList");
    // A source whose channelList is missing or not an array is passed over and echoed as it came.
    for (MIO_JSON* c = cJSON_IsArray(channels) ? channels->child : nullptr; c; c = c->next) {
      int32_t cid = -1;
      if (!cJSON_IsObject(c)) continue;
      AddResult(c, hasSource && Int(c, "channelId", cid) && list->DeleteIPCChannel(sid, cid) == 0);
    }
  }
  return PrintWrite(p, body.get());
}

int ParserIPCChannelClear_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body;
  const MIO_JSON* sources = SourceListBody(p, body);
  if (!sources) return 0;
  for (const MIO_JSON* e = sources->child; e; e = e->next) {
    int32_t sid = -1;
    // An element without a usable sourceId is skipped, and the outcome of the clear is not
    // reported. No reply text is printed, so the client learns only that the request was walked.
    if (Int(e, "sourceId", sid)) list->ClearIPCChannel(sid);
  }
  return 1;
}

int UpdateLike(DAT_ProtocolOrvo* p, bool channel) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = Body(p);
  if (!body) return 0;
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    if (!HasDevice(e)) return Refuse(p, ERR_F_VERIFYREQERROR);
    // Source and channel updates share one walk and differ in the id key and the catalogue call.
    const char* idKey = channel ? "channelId" : "sourceId";
    int32_t id = -1;
    // The id is read only to prove that it is there. The catalogue gets the whole element, not
    // this value.
    if (!Int(e, idKey, id)) return Refuse(p, ERR_F_VERIFYREQERROR);
    const int rc = channel ? list->UpdateIPCChannel(e) : list->UpdateIPCSource(e);
    // The id is known to be present by now, so -1 becomes code 16. The first refusal ends the walk
    // and the updates before it stay.
    if (rc != 0) return Refuse(p, AckOf(rc, true));
  }
  return 1;
}

int ParserIPCSourceGeneral_W(DAT_ProtocolOrvo* p) { return UpdateLike(p, false); }
int ParserIPCChannelGeneral_W(DAT_ProtocolOrvo* p) { return UpdateLike(p, true); }

// One record's detail under the catalogue's read lock, as a one-element array with the
// device id; an empty array when the id names none.
template <class Detail>
int ReadOneDetail(DAT_ProtocolOrvo* p, Detail detail) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  {
    DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
    // detail returns an owned object or null. release() passes the ownership to the array; on null
    // the array stays empty and the read still succeeds with [].
    if (MIO_JSONPtr d = detail(*list, Id16(p))) {
      AddNum(d.get(), "deviceId", DeviceId());
      MIO_JSON_AddItemToArray(reply.get(), d.release());
    }
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCSourceGeneral_R(DAT_ProtocolOrvo* p) {
  return ReadOneDetail(p, [](BUSL_IPCListManage_t& l, int id) { return l.GetIpcSourceDetail(id); });
}

int ParserIPCSlotSourceCnt_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "slotId", p->App4th.AproArg2);
  list->GetIPCSlotSourceCnt(p->App4th.AproArg2, dev);
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCStreamDetail_W(DAT_ProtocolOrvo* p) {
  LOG_DEBUG("ParserIPCStreamDetail_W: 0x0A 1D");
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = Body(p);
  if (!body) return 0;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", 0);
  // Status reads store what the card answers: the write lock keeps two readers from saving
  // the same stream at once.
  DAT_PermitWrite<BUSL_IPCListManage_t> lock(*list);
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    const MIO_JSON* streams = MIO_JSON_GetObjectItem(e, "streamList");
    // A bad element sets code 2 and is skipped instead of ending the walk. The handler still
    // prints what it gathered, so a reply with data can arrive together with that code.
    if (!HasDevice(e) || !cJSON_IsArray(streams)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      continue;
    }
    MIO_JSON* out = MIO_JSON_CreateArray();
    MIO_JSON_AddItemToObject(dev, "streamList", out);
    for (const MIO_JSON* s = streams->child; s; s = s->next) {
      int32_t id = -1;
      MIO_JSONPtr d = Int(s, "streamId", id) ? list->GetStreamDetail(id) : nullptr;
      LOG_DEBUG("ParserIPCStreamDetail_W: get stream %d detail", id);
      if (!d) {
        p->Ack = ERR_F_VERIFYREQERROR;
        // A stream that gives no detail leaves no placeholder: asking for three with the second
        // one failing returns two entries, so positions in the two lists need not match.
        continue;
      }
      MIO_JSON_AddItemToArray(out, d.release());
    }
  }
  return PrintWrite(p, reply.get());
}

int ParserSlotsDecodeDetail_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCManage_t* cards = Cards();
  BUSL_IPCListManage_t* list = List();
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  MIO_JSON* slots = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(dev, "slotList", slots);
  // With either manager absent the read still succeeds and slotList is empty.
  if (cards && list) {
    // Montage counts read the templates.
    DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
    // Each slot number from 0 to 254 is asked in turn, and a slot that answers null is left out.
    // An entry's place in slotList is therefore not its slot number.
    for (int s = 0; s <= 254; ++s)
      if (MIO_JSONPtr d = cards->get_slot_decodedetail(s)) MIO_JSON_AddItemToArray(slots, d.release());
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCSourceTestProcol_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCManage_t* cards = Cards();
  const int slot = p->App4th.AproArg2;
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  // Leaves with 0 and no code set, unlike the Refuse path used by most handlers here.
  if (!card) return 0;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "slotId", slot);
  // The value is also 2 when the card has no stored data, the same default that GetInt is given.
  AddNum(dev, "videoMode", card->cardData ? card->cardData->GetInt("videoMode", 2) : 2);
  MIO_JSON* decodes = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(dev, "decodes", decodes);
  // This is the card manager's lock, not the catalogue's, and it is released by hand after the
  // loop. A return added in between would leave it held; the continue below stays inside the loop
  // and does not.
  cards->PermitRead();
  for (const decodeDisplay_t& d : card->decodeDisplay) {
    MIO_JSON* o = MIO_JSON_CreateObject();
    if (!o) {
      LOG_ERROR(">>IPC-- IPCSource is null");
      continue;
    }
    AddNum(o, "sourceId", d.source_id);
    AddNum(o, "slot_id", d.slot_id);
    AddNum(o, "serdes_id", d.serdes_id);
    AddNum(o, "input_id", d.input_id);
    AddNum(o, "index", d.index);
    AddNum(o, "applyType", d.applyType);
    MIO_JSON_AddItemToArray(decodes, o);
  }
  cards->PermitRelease();
  return DAT_PrintReply(p, reply.get());
}

// ---- crops ----------------------------------------------------------------------------

MIO_JSON* CropJson(const BUSL_IPCCropManage_t& c, bool nameAlways) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  AddNum(o, "cropId", c.cropId);
  // The crop list passes false and omits an empty name; the read of a single crop passes true and
  // sends the name even when it is empty.
  if (nameAlways || !c.name.empty()) MIO_JSON_AddItemToObject(o, "name", MIO_JSON_CreateString(c.name.c_str()));
  AddNum(o, "x", c.crop.h_start);
  AddNum(o, "y", c.crop.v_start);
  AddNum(o, "width", c.crop.h_width);
  AddNum(o, "height", c.crop.v_width);
  return o;
}

// A crop read of the montage source the command names: one element with the device and the
// source, then what fill adds from the source's template (null where none) under the
// catalogue's read lock.
template <class Fill>
int CropRead(DAT_ProtocolOrvo* p, Fill fill) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  const int id = Id16(p);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "sourceId", id);
  AddNum(dev, "sourceType", kIPCSourceMontage);
  // Held until the function returns, because fill works on a template pointer that belongs to the
  // catalogue. The reply is printed under the lock as well.
  DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
  // An id without a template is no error here: fill gets null, and the reply still carries the
  // device, the source and its type.
  fill(dev, list->FindTemplate(id), id);
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCSourceCropList_R(DAT_ProtocolOrvo* p) {
  return CropRead(p, [](MIO_JSON* dev, IPCTemplateSource_t* t, int id) {
    MIO_JSON* crops = MIO_JSON_CreateArray();
    // The list is attached before the template is tested, so a source without crops answers
    // "cropList":[] rather than lacking the member.
    MIO_JSON_AddItemToObject(dev, "cropList", crops);
    if (!t || !t->cropList) return;
    LOG_DEBUG(">>IPC-- sourceId:%d, ipcCrop Count:%d", id, static_cast<int>(t->cropList->p_IPCCropHead.size()));
    for (const auto& c : t->cropList->p_IPCCropHead) MIO_JSON_AddItemToArray(crops, CropJson(*c, false));
  });
}

int CropWrite(DAT_ProtocolOrvo* p, bool create) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = DAT_ParseRequestJson(p);
  // Returns 0 without a code of its own, where Body would set 2 explicitly.
  if (!body || !cJSON_IsArray(body.get())) return 0;
  int last = 0;
  const int walked = WalkUnderLock(p, *list, body.get(), [&](MIO_JSON* e) -> uint8_t {
    const int rc = create ? list->CreateCropSource(e) : list->UpdateCropSourceGeneral(e);
    // Only negative results are refusals here, because a create returns the new crop's id as zero
    // or more. AckOf is not used: apart from ret_value_refused, every negative result gives 7.
    if (rc < 0) return rc == ret_value_refused ? ERR_F_IDERROR : ERR_F_INNERERROR;
    last = rc;
    return 0;
  });
  if (!walked) return 0;
  // Only the last id is answered: creating crops that get ids 3 and 4 replies [{"id":4}]. An empty
  // request array replies with id 0. An update sends no data.
  return create ? DAT_AckIdJsonData(p, last) : 1;
}

int ParserIPCSourceCropCreate_W(DAT_ProtocolOrvo* p) { return CropWrite(p, true); }
int ParserIPCSourceCropGeneral_W(DAT_ProtocolOrvo* p) { return CropWrite(p, false); }

int ParserIPCSourceCropDelete_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return 0;
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    int32_t type = 0, sid = 0;
    const MIO_JSON* crops = MIO_JSON_GetObjectItem(e, "cropList");
    // All keys are checked before this element's lock is taken. A malformed element stops the
    // request, but crops removed for earlier elements stay removed.
    if (!HasDevice(e) || !Int(e, "sourceType", type) || !Int(e, "sourceId", sid) || !cJSON_IsArray(crops))
      return Refuse(p, ERR_F_VERIFYREQERROR);
    // One lock spans all crops of this element and is dropped before the next element.
    DAT_PermitWrite<BUSL_IPCListManage_t> lock(*list);
    for (const MIO_JSON* c = crops->child; c; c = c->next) {
      int32_t cid = -1;
      // An id is used whole: a wide one must not name another crop by its low byte.
      if (Int(c, "cropId", cid) && cid >= 0 && cid <= kIPCCropMaxId) list->RemoveCropSource(type, sid, cid);
    }
  }
  return 1;
}

int ParserIPCSourceCropGeneral_R(DAT_ProtocolOrvo* p) {
  // AproArg2 and AproArg3 already hold the source id that CropRead takes, so the crop id comes
  // from AproArg4.
  const int cropId = p->App4th.AproArg4;
  return CropRead(p, [cropId](MIO_JSON* dev, IPCTemplateSource_t* t, int) {
    BUSL_IPCCropManage_t* c = t && t->cropList ? t->cropList->SearchCropSourceById(cropId) : nullptr;
    if (!c) return;
    MIO_JSONPtr cj(CropJson(*c, true));
    for (MIO_JSON* m = cj->child; m;) {
      // Detaching m clears its links, so its successor has to be read first.
      MIO_JSON* next = m->next;
      // Moves each crop member up into dev, so cropId, x, y and the rest stand beside deviceId and
      // sourceId instead of in a nested object. The emptied cj is freed at the end.
      MIO_JSON_AddItemToObject(dev, m->string, MIO_JSON_DetachItemViaPointer(cj.get(), m));
      m = next;
    }
  });
}

// ---- groups -------------------------------------------------------------------------------

MIO_JSON* GroupJson(const BUSL_GroupManage_t& g, int level) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  AddNum(o, "groupId", g.group_id);
  AddNum(o, "zorder", g.zorder);
  MIO_JSON_AddItemToObject(o, "name", MIO_JSON_CreateString(g.name.c_str()));
  AddNum(o, "parentId", g.parentId);
  // The level comes from the depth of the walk, not from the group's own level field.
  AddNum(o, "level", level);
  return o;
}

void search_ipc_group_tree(BUSL_GroupListManage_t* groups, int parent, MIO_JSON* array, int level,
                           std::set<int>& listed) {
  for (const auto& g : groups->p_GroupHead) {
    // Scans the whole flat list for children of parent. The listed set keeps a group from
    // appearing twice and stops the recursion if parent links form a loop.
    if (g->parentId != parent || listed.count(g->group_id)) continue;
    // Has to happen before the recursive call: marked only afterwards, a group that is its own
    // ancestor would be entered again without end.
    listed.insert(g->group_id);
    LOG_DEBUG(">>search_ipc_group_tree--name=%s parentId:%d group_id=%d, level=%d", g->name.c_str(),
              g->parentId, g->group_id, level + 1);
    MIO_JSON* o = GroupJson(*g, level + 1);
    MIO_JSON* children = MIO_JSON_CreateArray();
    MIO_JSON_AddItemToObject(o, "groupList", children);
    MIO_JSON_AddItemToArray(array, o);
    // The child's depth is passed on. Under root 5 at level 0, group 7 with parentId 5 is written
    // as level 1, and a child of 7 as level 2.
    search_ipc_group_tree(groups, g->group_id, children, level + 1, listed);
  }
}

int ParserIPCSourceGroupList_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list || !list->pGroupListMgmt) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  MIO_JSON* roots = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(dev, "groupList", roots);
  {
    DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
    BUSL_GroupListManage_t* groups = list->pGroupListMgmt.get();
    LOG_DEBUG(">>IPC-- ipcGroup Count:%d", static_cast<int>(groups->p_GroupHead.size()));
    std::set<int> listed;
    for (const auto& g : groups->p_GroupHead) {
      // A root needs both a stored level of 0 and kIPCGroupRoot as its parent. A group whose chain
      // of parents does not lead to such a root is not listed at all.
      if (g->level != 0 || g->parentId != kIPCGroupRoot) continue;
      listed.insert(g->group_id);
      MIO_JSON* o = GroupJson(*g, 0);
      MIO_JSON* children = MIO_JSON_CreateArray();
      MIO_JSON_AddItemToObject(o, "groupList", children);
      MIO_JSON_AddItemToArray(roots, o);
      // Passes 0, the root's own level; the callee adds 1 for the children it writes.
      search_ipc_group_tree(groups, g->group_id, children, 0, listed);
    }
  }
  if (!DAT_PrintReply(p, reply.get())) {
    LOG_ERROR("ParserIPCSourceGroupList_R MIO_JSON_PrintPreallocated ERROR!!!");
    return 0;
  }
  return 1;
}

int ParserIPCSourceGroupCreate_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  if (!list || !list->pGroupListMgmt) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return 0;
  int last = 0;
  const int walked = WalkUnderLock(p, *list, body.get(), [&](MIO_JSON* e) -> uint8_t {
    int id = 0;
    // The new id comes back through the second argument, because the return value carries only
    // success or the reason for refusal. Nothing free (-3) becomes 17, a refused value 16, other
    // negative results 7.
    const int rc = list->pGroupListMgmt->CreateGroup(e, &id);
    if (rc == -3) return ERR_F_OVERRUN;
    if (rc == ret_value_refused) return ERR_F_IDERROR;
    if (rc < 0) return ERR_F_INNERERROR;
    last = id;
    return 0;
  });
  // Answers the id of the last group created, or 0 for an empty request array. After a refusal no
  // id is sent, though groups made by earlier elements exist.
  return walked ? DAT_AckIdJsonData(p, last) : 0;
}

using GroupOp = int (BUSL_GroupListManage_t::*)(const MIO_JSON*);

int GroupWalk(DAT_ProtocolOrvo* p, GroupOp op, bool oneLock) {
  BUSL_IPCListManage_t* list = List();
  if (!list || !list->pGroupListMgmt) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return 0;
  BUSL_GroupListManage_t* groups = list->pGroupListMgmt.get();
  // Without oneLock each element gets its own lock, so other threads may see the state between two
  // elements.
  if (!oneLock) {
    return WalkUnderLock(p, *list, body.get(), [&](MIO_JSON* e) -> uint8_t {
      return (groups->*op)(e) < 0 ? ERR_F_INNERERROR : 0;
    });
  }
  // With oneLock a single lock spans the request, so no other lock holder sees members partly
  // changed. It does not undo anything: if the second element fails, the first stays applied.
  DAT_PermitWrite<BUSL_IPCListManage_t> whole(*list);
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    if (!HasDevice(e)) return Refuse(p, ERR_F_VERIFYREQERROR);
    if ((groups->*op)(e) < 0) return Refuse(p, ERR_F_INNERERROR);
  }
  return 1;
}

int ParserIPCSourceGroupDelete_W(DAT_ProtocolOrvo* p) {
  return GroupWalk(p, &BUSL_GroupListManage_t::DeleteIpcGroup, false);
}
int ParserIPCSourceGroupNodeList_W(DAT_ProtocolOrvo* p) { return SourceListLike(p, true); }
int ParserIPCSourceGroupNodeAdd_W(DAT_ProtocolOrvo* p) {
  return GroupWalk(p, &BUSL_GroupListManage_t::AddIpcGroupMembers, true);
}
int ParserIPCSourceGroupNodeDetele_W(DAT_ProtocolOrvo* p) {
  return GroupWalk(p, &BUSL_GroupListManage_t::RemoveIpcGroupMembers, true);
}
int ParserIPCSourceGroupNodeClear_W(DAT_ProtocolOrvo* p) {
  return GroupWalk(p, &BUSL_GroupListManage_t::ClearIpcGroupMembers, true);
}

// ---- montages and templates --------------------------------------------------------------

int ParserIPCMontageList_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  BUSL_IPCManage_t* cards = Cards();
  const int slot = p->App4th.AproArg2;
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  // A slot without a card and an absent catalogue both answer code 16.
  if (!list || !card) return Refuse(p, ERR_F_IDERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "slotId", slot);
  AddNum(dev, "hardwareType", card->hardware_type);
  MIO_JSON* montages = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(dev, "montageList", montages);
  {
    DAT_PermitRead<BUSL_IPCListManage_t> lock(*list);
    // With hardware_type 0 only montage 0 is asked; with any other value montages 0 and 1 are. A
    // montage that answers null is left out of the list.
    for (int m = 0; m <= (card->hardware_type ? 1 : 0); ++m)
      if (MIO_JSONPtr o = list->GetSlotMontageSource(slot, m)) MIO_JSON_AddItemToArray(montages, o.release());
  }
  return DAT_PrintReply(p, reply.get());
}

// The body of a montage write, or nullptr with code 2 (the write then fails).
MIO_JSONPtr MontageBody(DAT_ProtocolOrvo* p) {
  MIO_JSONPtr body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    p->Ack = ERR_F_VERIFYREQERROR;
    return nullptr;
  }
  return body;
}

int ParserIPCMontageCreate_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCListManage_t* list = List();
  BUSL_IPCManage_t* cards = Cards();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = MontageBody(p);
  if (!body) return 0;
  int last = 0;
  for (MIO_JSON* e = body->child; e; e = e->next) {
    int32_t slot = -1;
    // The slot is read only when deviceId is present, and the card is looked up only when the slot
    // is an integer; otherwise card stays null and the element is refused below.
    BUSL_IPCData_t* card = HasDevice(e) && Int(e, "slotId", slot) && cards ? cards->GetSubcardIPCData(slot) : nullptr;
    // A template can be made only on a card whose videoMode is 0. Missing card data is refused,
    // and so is a missing videoMode, since the default of 2 is not 0.
    if (!card || !card->cardData || card->cardData->GetInt("videoMode", 2) != 0) {
      p->Ack = ERR_F_VERIFYREQERROR;
      continue;
    }
    int id = -1, rc = 0;
    {
      // The inner block releases the lock before the result is judged, so each element is created
      // under its own lock.
      DAT_PermitWrite<BUSL_IPCListManage_t> lock(*list);
      rc = list->CreateTemplateSource(e, &id);
    }
    if (rc != 0) {
      // The walk goes on after a failure, and a later success does not clear the code. If the
      // first element creates id 4 and the second is malformed, the reply is [{"id":4}] with Ack
      // 2.
      p->Ack = AckOf(rc, false);
      continue;
    }
    last = id;
  }
  // Sent even when no element succeeded; the id is then 0, and Ack holds the code of the last
  // failure.
  return DAT_AckIdJsonData(p, last);
}

bool MontageKeys(const MIO_JSON* e, int32_t& slot, int32_t& montage, int32_t& tid) {
  // The keys are read in this order and reading stops at the first one missing, so the outputs are
  // complete only when the result is true.
  return HasDevice(e) && Int(e, "slotId", slot) && Int(e, "montageId", montage) && Int(e, "templateId", tid);
}

// Walks a montage request: an element without its keys gets code 2, one op refuses code 16, and
// the elements after either are still done.
template <class Op>
int MontageWalk(DAT_ProtocolOrvo* p, Op op) {
  BUSL_IPCListManage_t* list = List();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = MontageBody(p);
  if (!body) return 0;
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    int32_t slot = 0, montage = 0, tid = 0;
    if (!MontageKeys(e, slot, montage, tid)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      continue;
    }
    DAT_PermitWrite<BUSL_IPCListManage_t> lock(*list);
    // A later failure overwrites the code of an earlier one, and a success leaves it standing. The
    // walk returns 1 either way, so Ack is the only sign that an element failed.
    if (op(*list, slot, montage, tid) != 0) p->Ack = ERR_F_IDERROR;
  }
  return 1;
}

int ParserIPCMontageDelete_W(DAT_ProtocolOrvo* p) {
  return MontageWalk(p, [](BUSL_IPCListManage_t& l, int, int, int tid) {
    // Only templateId is used, but MontageWalk still demands slotId and montageId from each
    // element.
    return l.DeletetemplateSource(tid, 0);
  });
}

int ParserIPCMontageApply_W(DAT_ProtocolOrvo* p) {
  return MontageWalk(p, [](BUSL_IPCListManage_t& l, int slot, int montage, int tid) {
    return l.ApplyTemplateSource(slot, montage, tid);
  });
}

int ParserIPCMontageGeneral_R(DAT_ProtocolOrvo* p) {
  BUSL_IPCManage_t* cards = Cards();
  const int slot = p->App4th.AproArg2, montage = p->App4th.AproArg3;
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  // Only montages 0 and 1 are accepted, whatever the card's hardware_type is.
  if (!card || montage > 1) return Refuse(p, ERR_F_IDERROR);
  char name[256] = {};
  // The name is kept in the card's data under a key made from the number, such as "montageId1" for
  // montage 1. Without card data the zeroed buffer gives an empty name.
  const std::string key = "montageId" + std::to_string(montage);
  if (card->cardData) card->cardData->GetObjectString(key.c_str(), "name", name, sizeof(name));
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* dev = AddObject(reply.get());
  AddNum(dev, "deviceId", DeviceId());
  AddNum(dev, "slotId", slot);
  AddNum(dev, "montageId", montage);
  MIO_JSON_AddItemToObject(dev, "name", MIO_JSON_CreateString(name));
  return DAT_PrintReply(p, reply.get());
}

int ParserIPCMontageGeneral_W(DAT_ProtocolOrvo* p) {
  BUSL_IPCManage_t* cards = Cards();
  if (!cards) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr body = MontageBody(p);
  if (!body) return 0;
  for (const MIO_JSON* e = body->child; e; e = e->next) {
    int32_t slot = 0, montage = 0;
    if (!HasDevice(e) || !Int(e, "slotId", slot) || !Int(e, "montageId", montage)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      continue;
    }
    // A refused name sets code 16 and the next element is still tried, so the handler returns 1
    // and the code alone tells of the failure.
    if (cards->UpdateMontageName(e) != 0) p->Ack = ERR_F_IDERROR;
  }
  return 1;
}

int ParserIPCTemplateDetail_R(DAT_ProtocolOrvo* p) {
  return ReadOneDetail(p, [](BUSL_IPCListManage_t& l, int id) { return l.GetTemplateDetail(id); });
}

// The column decides the kind: read JSON, write JSON, then the two raw kinds, which this class
// leaves empty. A null entry is not registered, so asking for it answers code 4. Function 0x09 has
// two handlers and takes the keys 0x0A0901 and 0x0A0902. Lists that need a JSON request, such as
// 0x00 and 0x13, sit in the write column, because the read handlers here take only the numeric
// arguments.
const DAT_ProcessorStru processorStru[] = {
    {0x00, nullptr, ParserIPCSourceList_W, nullptr, nullptr},
    {0x01, ParserIPCCameraList_R, nullptr, nullptr, nullptr},
    {0x02, ParserIPCChannelList_R, nullptr, nullptr, nullptr},
    {0x03, nullptr, ParserIPCChannelFullDetail_W, nullptr, nullptr},
    {0x04, nullptr, ParserIPCSourceCreate_W, nullptr, nullptr},
    {0x05, nullptr, ParserIPCChannelAppend_W, nullptr, nullptr},
    {0x06, nullptr, ParserIPCSourceDelete_W, nullptr, nullptr},
    {0x07, nullptr, ParserIPCChannelDelete_W, nullptr, nullptr},
    {0x08, nullptr, ParserIPCChannelClear_W, nullptr, nullptr},
    {0x09, ParserIPCSourceGeneral_R, ParserIPCSourceGeneral_W, nullptr, nullptr},
    {0x0a, nullptr, ParserIPCChannelGeneral_W, nullptr, nullptr},
    {0x0b, ParserIPCSlotSourceCnt_R, nullptr, nullptr, nullptr},
    {0x0c, ParserIPCSourceCropList_R, nullptr, nullptr, nullptr},
    {0x0d, nullptr, ParserIPCSourceCropCreate_W, nullptr, nullptr},
    {0x0e, nullptr, ParserIPCSourceCropDelete_W, nullptr, nullptr},
    {0x0f, ParserIPCSourceCropGeneral_R, ParserIPCSourceCropGeneral_W, nullptr, nullptr},
    {0x10, ParserIPCSourceGroupList_R, nullptr, nullptr, nullptr},
    {0x11, nullptr, ParserIPCSourceGroupCreate_W, nullptr, nullptr},
    {0x12, nullptr, ParserIPCSourceGroupDelete_W, nullptr, nullptr},
    {0x13, nullptr, ParserIPCSourceGroupNodeList_W, nullptr, nullptr},
    {0x14, nullptr, ParserIPCSourceGroupNodeAdd_W, nullptr, nullptr},
    {0x15, nullptr, ParserIPCSourceGroupNodeDetele_W, nullptr, nullptr},
    {0x16, nullptr, ParserIPCSourceGroupNodeClear_W, nullptr, nullptr},
    {0x17, ParserIPCMontageList_R, nullptr, nullptr, nullptr},
    {0x18, nullptr, ParserIPCMontageCreate_W, nullptr, nullptr},
    {0x19, nullptr, ParserIPCMontageDelete_W, nullptr, nullptr},
    {0x1a, nullptr, ParserIPCMontageApply_W, nullptr, nullptr},
    {0x1b, ParserIPCMontageGeneral_R, ParserIPCMontageGeneral_W, nullptr, nullptr},
    {0x1c, ParserIPCTemplateDetail_R, nullptr, nullptr, nullptr},
    {0x1d, nullptr, ParserIPCStreamDetail_W, nullptr, nullptr},
    {0x1e, ParserSlotsDecodeDetail_R, nullptr, nullptr, nullptr},
    {0xf0, ParserIPCSourceTestProcol_R, nullptr, nullptr, nullptr},
};

}  // namespace

// Returns the number of keys added: 35 the first time, from 32 rows of which three hold both a
// read and a write handler, and 0 if called again, since existing keys are kept.
int DAT_Protocol_IPC_Init() { return DAT_RegisterProcessor(kIPCBase, processorStru); }
