// IP decoding cards: card records, decoder layouts and allocation, video mode, montage names,
// network settings and the camera scan.
#include "BUSL/ipsource/BUSL_IPCManage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BUSL/ipsource/BUSL_IPCFiles.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Passed as the permission of ReadWriteIPCCardData, where kRead alone selects ReadInputCard and
// every other value goes to WriteInputCard.
constexpr int kRead = 0;
constexpr int kWrite = 1;
// Size of the buffer one camera page is read into. A page may fill it to the last byte and then
// carry no terminating zero, which is why ParseCardText works with a length.
constexpr int kPageBytes = 512;

// False when the key gives no integer. Callers that carry on after a false rely on the start value
// they gave out.
bool Int(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}

size_pos_info_t Rect(uint32_t w, uint32_t h, int32_t x, int32_t y) { return {w, h, x, y}; }

// Number of decoders of a mode and chip; 0 when no layout exists.
int LayoutCount(int mode) {
  switch (mode) {
    // In this mode LayoutEntry ignores i, so all 64 entries are equal, with index 0 and serdes_id
    // 0. An entry's index therefore does not tell its table position here, unlike in the other
    // three modes.
    case IPCMODE_1: return 64;
    case IPCMODE_4: return 4;
    case IPCMODE_8: return 8;
    case IPCMODE_16: return 16;
    default: return 0;
  }
}

// Decoder i of the layout of a mode and chip, free.
decodeDisplay_t LayoutEntry(int mode, int chip, int i) {
  decodeDisplay_t d;
  const bool rk = chip == EN_RK;
  switch (mode) {
    case IPCMODE_1:
      d.serdes_id = 0;
      d.index = 0;
      d.cut_num = 1;
      // Only the displayed height depends on the chip; the crop stays 3840x1080 for both.
      d.size_pos = Rect(3840, rk ? 2160 : 1080, 0, 0);
      d.crop_pos = Rect(3840, 1080, 0, 0);
      break;
    case IPCMODE_4:
      d.index = static_cast<uint8_t>(i);
      d.serdes_id = static_cast<uint8_t>(i);
      if (!rk) {
        // Four quadrants of a 3840x2160 picture, one serdes lane per decoder. Decoder 3 lands at x
        // 1920, y 1080.
        d.cut_num = 4;
        d.size_pos = Rect(1920, 1080, (i % 2) * 1920, (i / 2) * 1080);
        d.crop_pos = Rect(1920, 1080, 0, 0);
      } else {
        // Two full-height halves on each of two montage outputs. Decoder 3 is on montage 1 (3 / 2)
        // at x 1920, and serdes_id still runs from 0 to 3 over both outputs.
        d.cut_num = 2;
        d.montageId = i / 2;
        d.size_pos = Rect(1920, 2160, (i % 2) * 1920, 0);
        d.crop_pos = Rect(1920, 2160, 0, 0);
      }
      break;
    case IPCMODE_8:
      d.index = static_cast<uint8_t>(i);
      if (!rk) {
        // Two decoders share a lane as its upper and lower 540 lines. size_pos is the place in the
        // whole picture, crop_pos the place inside the lane's own picture. Decoder 5 has lane 2,
        // so it sits at x 0, y 1080 + 540 = 1620, with crop y 540.
        const int lane = i / 2;
        d.cut_num = 8;
        d.serdes_id = static_cast<uint8_t>(lane);
        const int x = (lane == 1 || lane == 3) ? 1920 : 0;
        const int y = (lane >= 2 ? 1080 : 0) + (i % 2) * 540;
        d.size_pos = Rect(1920, 540, x, y);
        d.crop_pos = Rect(1920, 540, 0, (i % 2) * 540);
      } else {
        // Four quadrants per montage, where the upper and lower cell of a column share a lane.
        // Decoder 6 gives j 2, montage 1 and serdes_id 2 + 0 = 2; it is shown at x 0, y 1080 and
        // cropped at y 1080 of that lane.
        const int j = i % 4;
        d.cut_num = 4;
        d.montageId = i / 4;
        d.serdes_id = static_cast<uint8_t>((i / 4) * 2 + (j % 2));
        d.size_pos = Rect(1920, 1080, (j % 2) * 1920, (j / 2) * 1080);
        d.crop_pos = Rect(1920, 1080, 0, (j / 2) * 1080);
      }
      break;
    case IPCMODE_16:
      d.index = static_cast<uint8_t>(i);
      if (!rk) {
        // Each lane is a quadrant that is split again into four cells of 960x540. Decoder 7 is
        // cell 3 of lane 1: shown at 1920 + 960 = 2880, 540 and cropped at 960, 540.
        const int lane = i / 4, k = i % 4;
        d.cut_num = 16;
        d.serdes_id = static_cast<uint8_t>(lane);
        const int lx = (lane % 2) * 1920, ly = (lane / 2) * 1080;
        const int kx = (k % 2) * 960, ky = (k / 2) * 540;
        d.size_pos = Rect(960, 540, lx + kx, ly + ky);
        d.crop_pos = Rect(960, 540, kx, ky);
      } else {
        // Each montage has two rows of four cells. A lane carries two neighbouring columns of both
        // rows, which the lanes table spells out. Decoder 13 gives j 5, montage 1 and serdes_id 0
        // + 2 = 2, shown at 960, 1080; its crop x is (5 % 2) * 960 = 960.
        const int j = i % 8;
        static const int lanes[8] = {0, 0, 1, 1, 0, 0, 1, 1};
        d.cut_num = 8;
        d.montageId = i / 8;
        d.serdes_id = static_cast<uint8_t>(lanes[j] + (i / 8) * 2);
        const int x = (j % 4) * 960, y = j >= 4 ? 1080 : 0;
        d.size_pos = Rect(960, 1080, x, y);
        d.crop_pos = Rect(960, 1080, (j % 2) * 960, y);
      }
      break;
    default:
      break;
  }
  return d;
}

// Builds the record kept in a card's ipc.json. cut_num and crop_pos are left out, as the layout
// gives them again on a reset. The caller must hand the returned object to a parent or delete it.
MIO_JSON* DecoderJson(const decodeDisplay_t& d) {
  MIO_JSON* e = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(e, "serdes_id", MIO_JSON_CreateNumber(d.serdes_id));
  MIO_JSON_AddItemToObject(e, "input_id", MIO_JSON_CreateNumber(d.input_id));
  MIO_JSON_AddItemToObject(e, "index", MIO_JSON_CreateNumber(d.index));
  MIO_JSON_AddItemToObject(e, "slot_id", MIO_JSON_CreateNumber(d.slot_id));
  MIO_JSON_AddItemToObject(e, "source_id", MIO_JSON_CreateNumber(d.source_id));
  MIO_JSON_AddItemToObject(e, "template_id", MIO_JSON_CreateNumber(d.template_id));
  MIO_JSON_AddItemToObject(e, "montageId", MIO_JSON_CreateNumber(d.montageId));
  MIO_JSON* sp = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(sp, "x", MIO_JSON_CreateNumber(d.size_pos.h_start));
  MIO_JSON_AddItemToObject(sp, "y", MIO_JSON_CreateNumber(d.size_pos.v_start));
  MIO_JSON_AddItemToObject(sp, "width", MIO_JSON_CreateNumber(d.size_pos.h_width));
  MIO_JSON_AddItemToObject(sp, "height", MIO_JSON_CreateNumber(d.size_pos.v_width));
  MIO_JSON_AddItemToObject(e, "sizePos", sp);
  return e;
}

MIO_JSONPtr ReadDecodes(const std::string& file) {
  MIO_JSONPtr j(MIO_JSON_FromFile(file.c_str()));
  // A file that is absent, does not parse or has no decodes array becomes an empty list, so
  // callers can use list->child without a null check.
  if (!j || !cJSON_IsArray(MIO_JSON_GetObjectItem(j.get(), "decodes"))) {
    j.reset(MIO_JSON_CreateObject());
    MIO_JSON_AddItemToObject(j.get(), "decodes", MIO_JSON_CreateArray());
  }
  return j;
}

MIO_JSONPtr ParseCardText(const uint8_t* buf, size_t n) {
  // Text ends at the first zero byte, or at n when the card filled the buffer, so the parser never
  // reads past the buffer. The result is null when the text is not JSON.
  const void* nul = memchr(buf, 0, n);
  const size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - buf) : n;
  return MIO_JSONPtr(cJSON_ParseWithLength(reinterpret_cast<const char*>(buf), len));
}

// Four octets "<prefix>0".."<prefix>3" of an address object, each 0..255.
bool Octets(const MIO_JSON* obj, const char* prefix, uint8_t out[4]) {
  if (!cJSON_IsObject(obj)) return false;
  for (int i = 0; i < 4; ++i) {
    int32_t v = -1;
    // Builds keys such as "ip0" or "gateway3". When a later octet fails, the earlier ones are
    // already in out, so a caller must drop the whole address on false.
    const std::string key = std::string(prefix) + std::to_string(i);
    if (!Int(obj, key.c_str(), v) || v < 0 || v > 255) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

std::unique_ptr<BUSL_IPCManage_t> BUSL_CreateIPCManageStruct() {
  return std::make_unique<BUSL_IPCManage_t>();
}

BUSL_IPCManage_t::BUSL_IPCManage_t() {
  // slot_id equals the table position from the start, even for slots Init never sees. ForgetStream
  // relies on this when it passes card.slot_id to ResetDecoders.
  for (int s = 0; s < kIPCSlotCount; ++s) IPCData[static_cast<size_t>(s)].slot_id = static_cast<uint8_t>(s);
}

void BUSL_IPCManage_t::PermitRead() {
  LOG_DEBUG("ipc lock read");
  rwlock_.ReadLock();
}
int BUSL_IPCManage_t::PermitTryRead() {
  const int rc = rwlock_.TryReadLock();
  LOG_DEBUG("ipc lock try read %d\n", rc);
  return rc;
}
void BUSL_IPCManage_t::PermitWrite() {
  LOG_DEBUG("ipc lock write");
  rwlock_.WriteLock();
}
void BUSL_IPCManage_t::PermitRelease() {
  LOG_DEBUG("ipc lock release");
  rwlock_.Unlock();
}

bool BUSL_IPCManage_t::IsIPCCard(int slot) const {
  // The range test comes first because the cast to uint8_t would turn slot 256 into slot 0. The
  // model is asked of the card manager at each call, not taken from the modelId that Init stored.
  // A true result also proves that peers.cards is set.
  return slot >= 0 && slot < kIPCSlotCount && peers.cards &&
         peers.cards->ModelId(static_cast<uint8_t>(slot)) == kIPCModelId;
}

BUSL_IPCData_t* BUSL_IPCManage_t::GetSubcardIPCData(int slot) {
  // The pointer goes into the manager's own table and must not be freed. Non-null only says the
  // slot number is in range; whether a card is there is told by online, cardData and IsIPCCard.
  return slot >= 0 && slot < kIPCSlotCount ? &IPCData[static_cast<size_t>(slot)] : nullptr;
}

int BUSL_IPCManage_t::ReadWriteIPCCardData(int func_code, int slotId, int permission, int chnn,
                                           uint8_t* buf, int len) {
  // Without a decoding card a read fails with -1, so nobody uses an unfilled buffer, while a write
  // counts as done with 0. Settings for such a slot can thus still be stored by the callers that
  // check the answer of a write.
  if (!IsIPCCard(slotId) || len < 0) return permission == kRead ? -1 : 0;
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(func_code);
  auto& i = pro.subcard_info;
  i.model_id = kIPCModelId;
  i.group_id = 0;
  i.slot_id = static_cast<uint8_t>(slotId);
  i.Flag = Mode_MCU;
  // The channel is the network interface number for IPC_INTFIP and 0 for the other messages sent
  // from here.
  i.channel = static_cast<uint16_t>(chnn);
  i.data_len = static_cast<uint32_t>(len);
  i.pdata = buf;
  i.e_protocol_type = peers.cards->ProtocolType(static_cast<uint8_t>(slotId));
  return permission == kRead ? peers.cards->ReadInputCard(&pro) : peers.cards->WriteInputCard(&pro);
}

// ---- decoder tables -------------------------------------------------------------------------

void BUSL_IPCManage_t::ResetDecoders(int slot, int index) {
  // Takes no lock itself: the callers here hold the card write lock around it. A negative index
  // lays out the whole table, otherwise just that entry is set back to its free layout state.
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card) return;
  const int mode = card->cardData ? card->cardData->GetInt("videoMode", IPCMODE_16) : IPCMODE_16;
  const int count = LayoutCount(mode);
  // A mode without a layout leaves the table and decode_max_qty as they were.
  if (!count) return;
  card->decode_max_qty = static_cast<uint8_t>(count);
  // Bounds the other loops over the table. Entries past the count are not touched by this method.
  if (index >= 0) {
    if (index < count) card->decodeDisplay[static_cast<size_t>(index)] = LayoutEntry(mode, card->hardware_type, index);
    return;
  }
  for (int i = 0; i < count; ++i)
    card->decodeDisplay[static_cast<size_t>(i)] = LayoutEntry(mode, card->hardware_type, i);
}

int BUSL_IPCManage_t::SaveIPCDecodeParamToFile(const std::string& file, const decodeDisplay_t& d) {
  MIO_JSONPtr j = ReadDecodes(file);
  MIO_JSON* list = MIO_JSON_GetObjectItem(j.get(), "decodes");
  for (MIO_JSON* e = list->child; e;) {
    // next is read before the element is detached and deleted, as its memory is gone afterwards.
    // Removing first and appending later leaves one record per pair of source_id and montageId, so
    // applying again replaces instead of duplicating.
    MIO_JSON* next = e->next;
    int32_t sid = -1, m = -1;
    if (Int(e, "source_id", sid) && Int(e, "montageId", m) && sid == d.source_id && m == d.montageId)
      MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(list, e));
    e = next;
  }
  MIO_JSON_AddItemToArray(list, DecoderJson(d));
  return BUSL_IPCWriteJson(file, j.get()) ? 0 : -1;
}

int BUSL_IPCManage_t::DeleteIPCDecodeParamToFile(const std::string& file, int source_id, int montageId) {
  // No file means there is no record to remove, which counts as success and does not create an
  // empty file.
  if (!MIO_FileExist(file.c_str())) return 0;
  MIO_JSONPtr j = ReadDecodes(file);
  MIO_JSON* list = MIO_JSON_GetObjectItem(j.get(), "decodes");
  for (MIO_JSON* e = list->child; e;) {
    MIO_JSON* next = e->next;
    int32_t sid = -1, m = -1;
    if (Int(e, "source_id", sid) && Int(e, "montageId", m) && sid == source_id && m == montageId)
      MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(list, e));
    e = next;
  }
  return BUSL_IPCWriteJson(file, j.get()) ? 0 : -1;
}

int BUSL_IPCManage_t::TakeFreeDecoder(BUSL_IPCData_t& card, codeStream_t* s) {
  // The lowest free position wins, but nothing is marked here. The caller must hold the write lock
  // and set source_id before releasing it, or a second stream could be given the same decoder. The
  // stream itself is used for the log text only.
  for (int i = 0; i < card.decode_max_qty; ++i) {
    decodeDisplay_t& d = card.decodeDisplay[static_cast<size_t>(i)];
    if (d.source_id != kIPCFreeSource) continue;
    LOG_DEBUG("ipc streamId(%d) apply slotId(%d) decode index(%d)", s->streamId, card.slot_id, d.index);
    return i;
  }
  LOG_DEBUG("ipc streamId(%d) has no more decoder", s->streamId);
  return -1;
}

int BUSL_IPCManage_t::ApplyDecodeResourcesForSubCard(codeStream_t* s) {
  if (!s || !s->p_source) return ret_verify_error;
  PermitWrite();
  // The source names the kind of decoder it needs, and only a card whose videoMode equals that
  // value will do. A missing value, or one outside 1 to 3, skips the search and ends in
  // ret_resources_over.
  const int capacity = s->p_source->sourceData->GetInt("decodeCapacity", kIPCNone);
  BUSL_IPCData_t* card = nullptr;
  int pos = -1;
  if (capacity >= 1 && capacity <= 3) {
    for (int slot = 0; slot < kIPCSlotCount && pos < 0; ++slot) {
      BUSL_IPCData_t& c = IPCData[static_cast<size_t>(slot)];
      // Offline cards, cards without a record and excludedSlot are passed over. Slots are tried in
      // ascending order until one has a free decoder.
      if (slot == excludedSlot || !c.online || !c.cardData || !IsIPCCard(slot) ||
          c.cardData->GetInt("videoMode", kIPCNone) != capacity)
        continue;
      pos = TakeFreeDecoder(c, s);
      if (pos >= 0) card = &c;
    }
  }
  if (!card) {
    PermitRelease();
    LOG_ERROR(">>IPC-- decode is over");
    return ret_resources_over;
  }
  decodeDisplay_t& d = card->decodeDisplay[static_cast<size_t>(pos)];
  // From here to PermitRelease the decoder is claimed, written to the card's file and linked to
  // the stream under one hold of the lock, so others never see it half assigned.
  const int base = IPCInputBase(card->slot_id);
  d.source_id = s->streamId;
  d.slot_id = card->slot_id;
  // On RK the input follows the montage output and not the lane: index 13 with cut_num 8 gives (13
  // / 8) * 2 + base + 1 = base + 3. On the other chip it is the lane: index 7 of the 16 layout has
  // serdes_id 1, so base + 1. The max keeps an unset cut_num of 0 from dividing by zero.
  d.input_id = static_cast<uint8_t>(card->hardware_type == EN_RK
                                        ? (d.index / std::max<int>(1, d.cut_num)) * 2 + base + 1
                                        : base + d.serdes_id);
  SaveIPCDecodeParamToFile(card->decode_path, d);
  // Points into the card's table, not to a copy. ClearDecoderParam works out the table position
  // from this address.
  s->decodeDisplay = &d;
  s->streamData->SetInt("slotId", card->slot_id);
  s->streamData->SetInt("videoMode", card->cardData->GetInt("videoMode", 0));
  PermitRelease();
  // The slot and mode just set go to the stream's file after the card lock has been dropped.
  if (catalogue) catalogue->SaveStream(s);
  return ret_ok;
}

int BUSL_IPCManage_t::ApplyPreviewDecodeResources(codeStream_t* s) {
  if (!s) return ret_verify_error;
  // No other card is searched: the decoder has to come from the card the stream already names in
  // slotId. That is also why slotId and videoMode are not written again here.
  const int slot = s->streamData->GetInt("slotId", kIPCNone);
  // A stream on no card: nothing is touched.
  if (slot < 0 || slot >= kIPCSlotCount || !IsIPCCard(slot)) return ret_verify_error;
  PermitWrite();
  BUSL_IPCData_t& card = IPCData[static_cast<size_t>(slot)];
  // An offline card is treated like a full one and gives ret_resources_over.
  const int pos = card.online ? TakeFreeDecoder(card, s) : -1;
  if (pos < 0) {
    PermitRelease();
    LOG_ERROR(">>IPC-- decode is over");
    return ret_resources_over;
  }
  decodeDisplay_t& d = card.decodeDisplay[static_cast<size_t>(pos)];
  d.source_id = s->streamId;
  d.slot_id = card.slot_id;
  d.input_id = static_cast<uint8_t>(IPCInputBase(slot) + d.serdes_id);
  SaveIPCDecodeParamToFile(card.decode_path, d);
  s->decodeDisplay = &d;
  PermitRelease();
  return ret_ok;
}

void BUSL_IPCManage_t::ClearDecoderParam(codeStream_t* s, int montageId) {
  if (!s) return;
  const int slot = s->streamData->GetInt("slotId", kIPCNone);
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card) return;
  PermitWrite();
  // The record goes first, in every mode. Otherwise a later Load could give the stream its decoder
  // back.
  DeleteIPCDecodeParamToFile(card->decode_path, s->streamId, montageId);
  const int mode = card->cardData ? card->cardData->GetInt("videoMode", IPCMODE_16) : IPCMODE_16;
  // In IPCMODE_1 the table is left alone. In the other modes the position comes from the distance
  // between the stream's pointer and the start of this card's table, and it counts only inside the
  // current layout. The stream's decodeDisplay is not cleared here, unlike in ForgetStream.
  if (mode != IPCMODE_1 && s->decodeDisplay) {
    const decodeDisplay_t* first = card->decodeDisplay.data();
    const long pos = s->decodeDisplay - first;
    if (pos >= 0 && pos < card->decode_max_qty) ResetDecoders(slot, static_cast<int>(pos));
  }
  PermitRelease();
}

void BUSL_IPCManage_t::ForgetStream(codeStream_t* s) {
  if (!s) return;
  PermitWrite();
  // Goes through all cards instead of trusting the stream's slotId, so a decoder held on a card
  // the record no longer names is freed too. Finding one is logged as an error.
  for (BUSL_IPCData_t& card : IPCData) {
    for (int i = 0; i < card.decode_max_qty; ++i) {
      decodeDisplay_t& d = card.decodeDisplay[static_cast<size_t>(i)];
      if (d.source_id != s->streamId) continue;
      LOG_ERROR(">>IPC-- slot %d decoder %d still held by stream %d, freed", card.slot_id, i, s->streamId);
      // d refers to the table entry itself, so after the reset it holds layout values. The
      // montageId passed on is the one LayoutEntry gives this position.
      ResetDecoders(card.slot_id, i);
      DeleteIPCDecodeParamToFile(card.decode_path, s->streamId, d.montageId);
    }
  }
  s->decodeDisplay = nullptr;
  PermitRelease();
}

// ---- card arrival, load and removal -------------------------------------------------------

void BUSL_IPCManage_t::Init(const std::string& dataPath, int slot, int arm_chip_type) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  // Decoding cards sit in input slots only: elsewhere their inputs would be another card's.
  if (!card || !(slot < 20 || (slot % 2 == 1 && slot <= 59))) {
    LOG_ERROR(">>IPC-- no decoding card can sit in slot %d", slot);
    return;
  }
  path = dataPath;
  // The slash keeps the folder name apart from the data path: "./data" with slot 3 gives
  // "./data/ipc3".
  if (!path.empty() && path.back() != '/') path += '/';
  card->path = path + "ipc" + std::to_string(slot);
  card->decode_path = card->path + "/ipc.json";
  card->IPCIp.path = card->path + "/IP.json";
  BUSL_IPCMakePrivateDir(card->path);
  const std::string info = card->path + "/cardInfo.json";
  // Has to be asked before the record is created and saved, since the save below writes this very
  // file. Load uses the answer to tell whether the stored hardwareType comes from an earlier run.
  const bool had = MIO_FileExist(info.c_str());
  card->cardData = DAT_DataClassCreateSimple("./node/videoMode.json", info.c_str());
  if (card->cardData && !had) BUSL_IPCSaveRecord(card->cardData.get());
  card->cardInfoStored = had;
  card->ipdata = DAT_DataClassCreateSimple("./node/ipcIp.json", card->IPCIp.path.c_str());
  card->slot_id = static_cast<uint8_t>(slot);
  // Any chip type other than EN_RK is handled as EN_HISI.
  card->hardware_type = arm_chip_type == EN_RK ? EN_RK : EN_HISI;
  card->online = 1;
  // old_modelId is left alone, so Load can compare the card that was here with the one that is
  // here now.
  if (peers.cards) card->modelId = peers.cards->ModelId(static_cast<uint8_t>(slot));
}

int BUSL_IPCManage_t::SendVideoMode(int slot, int mode) {
  // The fixed text has 24 characters and each number at most 11, so 46 at the most: the text is
  // never cut and n is its true length. The terminating zero is not sent.
  char text[64];
  const int n = snprintf(text, sizeof(text), "{\"slotId\":%d,\"videoMode\":%d}", slot, mode);
  const int ack = ReadWriteIPCCardData(IPC_VIDEOMODE, slot, kWrite, 0, reinterpret_cast<uint8_t*>(text), n);
  if (ack != 0) LOG_ERROR(">>IPC-- send video mode of slot %d error, ack=%d", slot, ack);
  return ack;
}

void BUSL_IPCManage_t::RestoreNetwork(BUSL_IPCData_t& card) {
  DAT_DataClass* ip = card.ipdata.get();
  if (!ip) return;
  // Without a stored IP.json the defaults are set for both interfaces. The last octet depends on
  // the slot, 25 for slot 5, so that cards in one chassis do not share an address.
  if (!MIO_FileExist(card.IPCIp.path.c_str())) {
    ip->SetInt("mode", 1);
    ip->SetInt("wanId", 0);
    ip->SetInt("dhcp", 1);
    // The slot-dependent default address cannot be a template default.
    for (const char* id : {"id0", "id1"}) {
      const int addr[4] = {192, 168, 0, card.slot_id + 20};
      const int mask[4] = {255, 255, 255, 0};
      const int gw[4] = {192, 168, 0, 1};
      for (int i = 0; i < 4; ++i) {
        ip->SetObject3Int(id, "ip", ("ip" + std::to_string(i)).c_str(), addr[i]);
        ip->SetObject3Int(id, "subnetMask", ("subnetMask" + std::to_string(i)).c_str(), mask[i]);
        ip->SetObject3Int(id, "gateway", ("gateway" + std::to_string(i)).c_str(), gw[i]);
      }
    }
  }
  // Saved even when nothing changed. After a first start this creates the file, and the next load
  // takes the stored values instead of the defaults.
  BUSL_IPCSaveRecord(ip);
  card.IPCIp.net_mode = static_cast<uint8_t>(ip->GetInt("mode", 0));
  card.IPCIp.wan_id = static_cast<uint8_t>(ip->GetInt("wanId", 0));
  card.IPCIp.dhcp = static_cast<uint8_t>(ip->GetInt("dhcp", 1));
  // The card gets the mode and the dhcp flag, in this order; wanId stays on this side.
  uint8_t mode[2] = {card.IPCIp.net_mode, card.IPCIp.dhcp};
  int ack = ReadWriteIPCCardData(IPC_INTFNETMODE, card.slot_id, kWrite, 0, mode, 2);
  if (ack != 0) LOG_ERROR(">>IPC-- Write IPC card%d net mode error, ack=%d", card.slot_id, ack);
  // With DHCP on, the static addresses remain stored but are not sent.
  if (card.IPCIp.dhcp != 0) return;
  for (int n = 0; n < 2; ++n) {
    const std::string id = "id" + std::to_string(n);
    IPCIp_t& intf = card.IPCIp.IntfIp[n];
    const int dAddr[4] = {192, 168, 0, card.slot_id + 20}, dMask[4] = {255, 255, 255, 0},
              dGw[4] = {192, 168, 0, 1};
    for (int i = 0; i < 4; ++i) {
      intf.ip[i] = static_cast<uint8_t>(ip->GetObject3Int(id.c_str(), "ip", ("ip" + std::to_string(i)).c_str(), dAddr[i]));
      intf.sub_mask[i] = static_cast<uint8_t>(ip->GetObject3Int(id.c_str(), "subnetMask", ("subnetMask" + std::to_string(i)).c_str(), dMask[i]));
      intf.gate_way[i] = static_cast<uint8_t>(ip->GetObject3Int(id.c_str(), "gateway", ("gateway" + std::to_string(i)).c_str(), dGw[i]));
    }
    uint8_t block[12];
    // The card takes each address with its last octet first: 1, 2, 3, 4 goes out as 4, 3, 2, 1.
    // get_ipccard_ip_info turns it back the same way.
    for (int i = 0; i < 4; ++i) {
      block[i] = intf.ip[3 - i];
      block[4 + i] = intf.sub_mask[3 - i];
      block[8 + i] = intf.gate_way[3 - i];
    }
    ack = ReadWriteIPCCardData(IPC_INTFIP, card.slot_id, kWrite, n, block, 12);
    if (ack != 0) LOG_ERROR(">>IPC-- Write IPC card%d interface %d ip error, ack=%d", card.slot_id, n, ack);
  }
}

// Runs through the decoders recorded in the card's file and returns each to its stream or drops
// the record. Load calls it with the catalogue write lock held and the table freshly reset; the
// card lock is taken inside for the table change alone.
void BUSL_IPCManage_t::GiveDecodersBack(BUSL_IPCData_t& card) {
  if (!catalogue) return;
  MIO_JSONPtr j = ReadDecodes(card.decode_path);
  MIO_JSON* list = MIO_JSON_GetObjectItem(j.get(), "decodes");
  const int mode = card.cardData ? card.cardData->GetInt("videoMode", IPCMODE_16) : IPCMODE_16;
  const int base = IPCInputBase(card.slot_id);
  for (MIO_JSON* e = list->child; e;) {
    MIO_JSON* next = e->next;
    int32_t sid = -1, index = -1, serdes = 0, tid = -1, m = 0;
    // A record whose stream has left the catalogue gives null here, and is removed below.
    codeStream_t* s = Int(e, "source_id", sid) ? catalogue->FindStream(sid) : nullptr;
    bool keep = false;
    if (s && mode != IPCMODE_1) {
      Int(e, "serdes_id", serdes);
      // Indexes from the file address the decoder table: only those of the mode's layout.
      if (Int(e, "index", index) && index >= 0 && index < card.decode_max_qty && serdes >= 0 &&
          serdes <= 3 && !s->decodeDisplay) {
        PermitWrite();
        decodeDisplay_t& d = card.decodeDisplay[static_cast<size_t>(index)];
        // If two records name the same index, the first one gets the decoder and the second is
        // dropped from the file.
        if (d.source_id == kIPCFreeSource) {
          d.slot_id = card.slot_id;
          d.source_id = s->streamId;
          d.input_id = static_cast<uint8_t>(base + serdes);
          d.applyType = EN_IPC_PREVIEW;
          s->decodeDisplay = &d;
          keep = true;
        }
        PermitRelease();
      }
      // The card is told to play after the card lock has been released.
      if (keep) {
        s->streamData->SetInt("slotId", card.slot_id);
        s->streamData->SetInt("videoMode", mode);
        catalogue->SendConfigureEvent(s, 0, IPCCONFIGURE_PLAY, 0);
      }
    } else if (s) {
      // In IPCMODE_1 a record belongs to a montage template, not to a table entry. It is kept only
      // when the template still exists, still contains the stream and still sits on this card and
      // this montage output.
      IPCTemplateSource_t* t = Int(e, "template_id", tid) ? catalogue->FindTemplate(tid) : nullptr;
      templateNode_t* n = t ? t->searchNodeById(sid) : nullptr;
      if (!t) LOG_ERROR("videoMode is IPCMODE_1, templateSource is null");
      if (n && Int(e, "montageId", m) && m == t->montageId && t->slot_id == card.slot_id) {
        s->montage[m] = n;
        s->streamData->SetInt("videoMode", 0);
        s->streamData->SetInt("slotId", card.slot_id);
        catalogue->SendConfigureEvent(s, m, IPCCONFIGURE_PLAY, 0);
        keep = true;
      }
    }
    if (keep) {
      catalogue->RestoreStreamDecode(s);
    } else {
      MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(list, e));
    }
    e = next;
  }
  // Writes the list without the dropped records, so the next load does not meet them again.
  BUSL_IPCWriteJson(card.decode_path, j.get());
}

int BUSL_IPCManage_t::Load(int slot) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card) return -1;
  // Catalogue first, then this lock (taken inside), as everywhere.
  if (catalogue) catalogue->PermitWrite();
  // modelId is what Init stored, so Init must run for the slot before Load.
  if (card->modelId == kIPCModelId && card->cardData) {
    DAT_DataClass* cd = card->cardData.get();
    for (int m = 0; m < 2; ++m) {
      const std::string key = "montageId" + std::to_string(m);
      char name[256] = {};
      cd->GetObjectString(key.c_str(), "name", name, sizeof(name));
      // Only an empty name is filled in, so a name the user gave survives a restart. Slot 4,
      // montage 1 becomes "Input 5-3".
      if (!name[0]) {
        snprintf(name, sizeof(name), "Input %d-%d", slot + 1, 2 * m + 1);
        cd->SetObjectString(key.c_str(), "name", name);
      }
      // The two outputs sit on inputs base + 1 and base + 3, the same pair that
      // get_slot_decodedetail asks for.
      cd->SetObjectInt(key.c_str(), "inputId", IPCInputBase(slot) + 2 * m + 1);
    }
    BUSL_IPCSaveRecord(cd);
    SendVideoMode(slot, cd->GetInt("videoMode", IPCMODE_16));
    PermitWrite();
    // The table must be free before GiveDecodersBack runs, because that accepts free entries only
    // and would drop the records of the others.
    ResetDecoders(slot, -1);
    PermitRelease();
    RestoreNetwork(*card);
    // Recorded decoders are given back only if the previous model in this slot was a decoding card
    // as well.
    if (card->old_modelId == card->modelId) {
      // The default is the present chip, so a record without hardwareType counts as unchanged.
      // When the chip differs, ipc.json goes with the folder, and GiveDecodersBack then finds an
      // empty list.
      if (card->cardInfoStored && cd->GetInt("hardwareType", card->hardware_type) != card->hardware_type) {
        // Another chip: the layouts and decoders of the old card mean nothing to this one.
        BUSL_IPCRemoveTree(card->path);
        cd->SetInt("videoMode", IPCMODE_16);
        BUSL_IPCSaveRecord(cd);
        RestoreNetwork(*card);
        SendVideoMode(slot, IPCMODE_16);
        PermitWrite();
        ResetDecoders(slot, -1);
        PermitRelease();
      }
      GiveDecodersBack(*card);
    }
    // Stored only after the comparison above; earlier, the new value would hide a change of chip.
    cd->SetInt("hardwareType", card->hardware_type);
    BUSL_IPCSaveRecord(cd);
  } else if (card->old_modelId == kIPCModelId) {
    // Another kind of card, or none, has replaced a decoding card: its decoders are released under
    // the mode it had, then its folder goes.
    if (catalogue && card->cardData)
      catalogue->ReleaseCardDecoders(slot, card->cardData->GetInt("videoMode", IPCMODE_16));
    BUSL_IPCRemoveTree(card->path);
  }
  // Remembered last, since both branches above still need the previous model.
  card->old_modelId = card->modelId;
  if (catalogue) catalogue->PermitRelease();
  return 0;
}

int BUSL_IPCManage_t::ipcsubcard_offline_handle(int slot) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card) return -1;
  if (catalogue) catalogue->PermitWrite();
  // Cleared before the decoders are released, so a stream that looks for a new decoder meanwhile
  // is not given one on this card.
  card->online = 0;
  if (catalogue && card->cardData)
    catalogue->ReleaseCardDecoders(slot, card->cardData->GetInt("videoMode", IPCMODE_16));
  BUSL_IPCRemoveTree(card->path);
  if (catalogue) catalogue->PermitRelease();
  return 0;
}

void BUSL_IPCManage_t::Dispose() {
  for (BUSL_IPCData_t& c : IPCData) {
    // Drops the records without saving them. Methods that find no cardData afterwards treat the
    // slot as having no card.
    c.cardData.reset();
    c.ipdata.reset();
  }
}

// ---- video mode and montage names ---------------------------------------------------------

int BUSL_IPCManage_t::get_slot_videomode(int slot) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  // Reports kIPCNone when nothing is known, where the layout code would assume IPCMODE_16.
  if (!card || !card->cardData) return kIPCNone;
  return card->cardData->GetInt("videoMode", kIPCNone);
}

int BUSL_IPCManage_t::set_slot_videomode(int slot, int mode) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (mode < 0 || mode >= 4 || !card || !card->cardData || !IsIPCCard(slot)) return -1;
  if (catalogue) catalogue->PermitWrite();
  // The old mode is kept because the record already holds the new one when ReleaseCardDecoders
  // needs to know how the decoders were laid out.
  const int old = card->cardData->GetInt("videoMode", kIPCNone);
  card->cardData->SetInt("videoMode", mode);
  BUSL_IPCSaveRecord(card->cardData.get());
  // Streams leaving this card may move to another card, not back to this one before its
  // table is laid out again.
  excludedSlot = slot;
  if (catalogue && old != kIPCNone) catalogue->ReleaseCardDecoders(slot, old);
  excludedSlot = -1;
  // The recorded indexes belong to the old layout and would point at other decoders in the new
  // one.
  remove(card->decode_path.c_str());
  SendVideoMode(slot, mode);
  PermitWrite();
  // ResetDecoders writes only the entries of the new layout. Going from 64 entries to 4 would
  // leave positions 4 to 63 with their old content, so the whole table is cleared first.
  for (decodeDisplay_t& d : card->decodeDisplay) d = decodeDisplay_t{};
  ResetDecoders(slot, -1);
  PermitRelease();
  if (catalogue) catalogue->PermitRelease();
  return 0;
}

int BUSL_IPCManage_t::UpdateMontageName(const MIO_JSON* json) {
  int32_t slot = -1, m = -1;
  if (!json || !Int(json, "slotId", slot) || !Int(json, "montageId", m)) return -1;
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card || !card->cardData || m < 0 || m > 1) return -1;
  if (m == 1 && card->hardware_type == EN_HISI) return -1;  // one montage output only
  // Montage names can be changed only while the card runs in IPCMODE_1.
  if (card->cardData->GetInt("videoMode", IPCMODE_16) != IPCMODE_1) return -1;
  const char* name = BUSL_IPCStr(json, "name");
  // A missing or empty name changes nothing and still returns 0.
  if (name && *name) {
    const std::string key = "montageId" + std::to_string(m);
    if (!card->cardData->SetObjectString(key.c_str(), "name", name)) return -1;
    BUSL_IPCSaveRecord(card->cardData.get());
  }
  return 0;
}

MIO_JSONPtr BUSL_IPCManage_t::get_slot_decodedetail(int slot) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card || !card->online || !card->cardData || !IsIPCCard(slot)) return nullptr;
  const int mode = card->cardData->GetInt("videoMode", kIPCNone);
  int count = 0;
  // In modes 1 to 3 each claimed table entry counts as one. In mode 0 the count is the montage
  // outputs whose template in use has at least one stream, so it is 2 at most.
  if (mode >= 1 && mode <= 3) {
    PermitRead();
    for (int i = 0; i < card->decode_max_qty; ++i)
      if (card->decodeDisplay[static_cast<size_t>(i)].source_id != kIPCFreeSource) ++count;
    PermitRelease();
  } else if (mode == 0 && catalogue) {
    const int base = IPCInputBase(slot);
    for (int input : {base + 1, base + 3}) {
      IPCTemplateSource_t* t = catalogue->TemplateInUseOnInput(input);
      if (t && !t->p_StreamLinkHead.empty()) ++count;
    }
  }
  MIO_JSONPtr o(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(o.get(), "slotId", MIO_JSON_CreateNumber(slot));
  MIO_JSON_AddItemToObject(o.get(), "videoMode", MIO_JSON_CreateNumber(mode));
  MIO_JSON_AddItemToObject(o.get(), "hardwareType", MIO_JSON_CreateNumber(card->hardware_type));
  MIO_JSON_AddItemToObject(o.get(), "slotDecodeCount", MIO_JSON_CreateNumber(count));
  return o;
}

// ---- network ---------------------------------------------------------------------------------

int BUSL_IPCManage_t::set_ipccard_ip_info(int slot, const MIO_JSON* json) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  if (!card || !json || !card->ipdata) {
    LOG_ERROR(">>IPC-- stu is null or pJson is null");
    return -1;
  }
  int32_t mode = 0, wan = 0, dhcp = 0;
  if (!Int(json, "mode", mode) || !Int(json, "wanId", wan) || !Int(json, "dhcp", dhcp) ||
      mode < 0 || mode > 255 || wan < 0 || wan > 1 || dhcp < 0 || dhcp > 1) {
    LOG_ERROR(">>IPC-- stu is null or pJson is null");
    return -1;
  }
  struct Intf {
    int id;
    uint8_t ip[4], mask[4], gw[4];
  };
  std::vector<Intf> intfs;
  // With DHCP on, a given ips list is not even looked at, and the stored static addresses stay as
  // they are.
  if (dhcp == 0) {
    const MIO_JSON* ips = MIO_JSON_GetObjectItem(json, "ips");
    if (!cJSON_IsArray(ips)) {
      LOG_ERROR(">>IPC-- ips Json isn`t exist");
      return -1;
    }
    // Every element is checked before any is applied, so card, memory and file agree.
    for (const MIO_JSON* e = ips->child; e; e = e->next) {
      Intf f{};
      int32_t id = -1;
      // The id is later used as an index into IntfIp, so only 0 and 1 may pass.
      if (!Int(e, "id", id) || id < 0 || id > 1 ||
          !Octets(MIO_JSON_GetObjectItem(e, "ip"), "ip", f.ip) ||
          !Octets(MIO_JSON_GetObjectItem(e, "subnetMask"), "subnetMask", f.mask) ||
          !Octets(MIO_JSON_GetObjectItem(e, "gateway"), "gateway", f.gw)) {
        LOG_ERROR(">>IPC-- pJsonIp is null or pJsonSubMask is null or pJsonGateWay is null or interface_id:%d is error", id);
        return -1;
      }
      f.id = id;
      intfs.push_back(f);
    }
  }
  uint8_t nm[2] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(dhcp)};
  int ack = ReadWriteIPCCardData(IPC_INTFNETMODE, slot, kWrite, 0, nm, 2);
  // If the card refuses, the method leaves before the cached values or the file are changed.
  if (ack != 0) {
    LOG_ERROR(">>IPC-- Write IPC card%d net mode error, ack=%d", slot, ack);
    return -1;
  }
  for (const Intf& f : intfs) {
    uint8_t block[12];
    for (int i = 0; i < 4; ++i) {
      // Same reversed octet order as in RestoreNetwork.
      block[i] = f.ip[3 - i];
      block[4 + i] = f.mask[3 - i];
      block[8 + i] = f.gw[3 - i];
    }
    ack = ReadWriteIPCCardData(IPC_INTFIP, slot, kWrite, f.id, block, 12);
    if (ack != 0) {
      LOG_ERROR(">>IPC-- Write IPC card%d interface %d ip error, ack=%d", slot, f.id, ack);
      return -1;
    }
  }
  // The card messages are finished by now, so the lock covers just the cached values, the record
  // and its file.
  PermitWrite();
  DAT_DataClass* ip = card->ipdata.get();
  card->IPCIp.net_mode = nm[0];
  card->IPCIp.wan_id = static_cast<uint8_t>(wan);
  card->IPCIp.dhcp = nm[1];
  ip->SetInt("mode", mode);
  ip->SetInt("wanId", wan);
  ip->SetInt("dhcp", dhcp);
  // An interface that is not in the list keeps its stored address. If an id appears twice, the
  // later element wins, as the elements are applied in order.
  for (const Intf& f : intfs) {
    IPCIp_t& t = card->IPCIp.IntfIp[f.id];
    memcpy(t.ip, f.ip, 4);
    memcpy(t.sub_mask, f.mask, 4);
    memcpy(t.gate_way, f.gw, 4);
    const std::string id = "id" + std::to_string(f.id);
    for (int i = 0; i < 4; ++i) {
      ip->SetObject3Int(id.c_str(), "ip", ("ip" + std::to_string(i)).c_str(), f.ip[i]);
      ip->SetObject3Int(id.c_str(), "subnetMask", ("subnetMask" + std::to_string(i)).c_str(), f.mask[i]);
      ip->SetObject3Int(id.c_str(), "gateway", ("gateway" + std::to_string(i)).c_str(), f.gw[i]);
    }
  }
  const bool saved = BUSL_IPCSaveRecord(ip);
  PermitRelease();
  return saved ? 0 : -1;
}

int BUSL_IPCManage_t::get_ipccard_ip_info(int slot) {
  BUSL_IPCData_t* card = GetSubcardIPCData(slot);
  // Refreshes only the cached IPCIp values from the card; the stored record and IP.json are not
  // changed. The result is 0 for a valid slot even if the card did not answer, and what could not
  // be read keeps its former value.
  if (!card) return -1;
  uint8_t nm[2] = {};
  int ack = ReadWriteIPCCardData(IPC_INTFNETMODE, slot, kRead, 0, nm, 2);
  if (ack != 0) {
    LOG_ERROR(">>IPC-- Read IPC card%d net mode error, ack=%d", slot, ack);
  } else {
    card->IPCIp.net_mode = nm[0];
    card->IPCIp.dhcp = nm[1];
  }
  for (int n = 0; n < 2; ++n) {
    // A read is longer than a write: the same 12 bytes of address, mask and gateway, then 6 bytes
    // of MAC address.
    uint8_t b[18] = {};
    ack = ReadWriteIPCCardData(IPC_INTFIP, slot, kRead, n, b, 18);
    if (ack != 0) {
      LOG_ERROR(">>IPC-- Read IPC card%d interface %d ip error, ack=%d", slot, n, ack);
      continue;
    }
    IPCIp_t& t = card->IPCIp.IntfIp[n];
    for (int i = 0; i < 4; ++i) {
      // Each group of four is reversed: the first mask octet comes from b[7], the first gateway
      // octet from b[11]. The MAC address is copied in the order received.
      t.ip[i] = b[3 - i];
      t.sub_mask[i] = b[7 - i];
      t.gate_way[i] = b[11 - i];
    }
    memcpy(t.mac_addr, b + 12, 6);
  }
  return 0;
}

// ---- camera scan ---------------------------------------------------------------------------

int BUSL_IPCManage_t::ScanPages(int slot, MIO_JSON* array, bool skipKnownIp) {
  uint8_t total[2] = {};
  int ack = ReadWriteIPCCardData(IPC_CAMERATOTAL_NUM, slot, kRead, 0, total, 2);
  if (ack != 0) {
    LOG_ERROR("Get camera total err!,ack:%d", ack);
    return -1;
  }
  // Low byte first: 0x2C, 0x01 means 300 cameras.
  const int count = total[0] | (total[1] << 8);
  for (int first = 0; first < count; first += kIPCCameraPage) {
    // The last page asks only for what is left. With pages of 10 and 23 cameras, the steps start
    // at 0, 10 and 20 and ask for 10, 10 and 3.
    const int n = std::min(kIPCCameraPage, count - first);
    uint8_t sel[4] = {static_cast<uint8_t>(first & 0xFF), static_cast<uint8_t>(first >> 8),
                      static_cast<uint8_t>(n), 0};
    // Selects the range that the following list read returns, so the two must stay in this order.
    ack = ReadWriteIPCCardData(IPC_SETCAMERA_INDEX, slot, kWrite, 0, sel, 4);
    if (ack != 0) {
      LOG_ERROR("Set camera index err!,ack:%d", ack);
      return -1;
    }
    uint8_t page[kPageBytes] = {};
    ack = ReadWriteIPCCardData(IPC_CAMERALIST_DATA, slot, kRead, 0, page, kPageBytes);
    if (ack != 0) {
      LOG_ERROR("Get camera list err!,ack:%d", ack);
      return -1;
    }
    MIO_JSONPtr cams = ParseCardText(page, sizeof(page));
    // One page that cannot be read ends the whole scan with -1. Cameras of earlier pages remain in
    // array.
    if (!cams || !cJSON_IsArray(cams.get())) {
      LOG_ERROR(">>IPC-- camera page of slot %d does not parse", slot);
      return -1;
    }
    for (const MIO_JSON* c = cams->child; c; c = c->next) {
      // Used when several cards are merged, as they may find the same camera. The comparison is
      // with everything collected so far, so repeats within one card's answer are dropped too; a
      // camera without an ip is always added.
      if (skipKnownIp) {
        const char* ip = BUSL_IPCStr(c, "ip");
        bool known = false;
        for (const MIO_JSON* k = array->child; k && ip && !known; k = k->next) {
          const char* kip = BUSL_IPCStr(k, "ip");
          known = kip && strcmp(kip, ip) == 0;
        }
        if (known) continue;
      }
      // A copy is needed because cams frees its whole tree at the end of this page.
      MIO_JSON_AddItemToArray(array, MIO_JSON_Copy(c));
    }
  }
  return 0;
}

int BUSL_IPCManage_t::GetCameraList(int slot, MIO_JSON* array) {
  if (!IsIPCCard(slot) || !array) return -1;
  uint8_t st[2] = {};
  int ack = ReadWriteIPCCardData(IPC_ONVIFSCANSTATUS, slot, kRead, 0, st, 2);
  if (ack != 0) {
    LOG_ERROR("Get camera scan status err!,ack:%d", ack);
    return -1;
  }
  // One call does one step, so the caller asks again until it gets something other than
  // kIPCScanRunning. State 0 starts a scan, 1 means it is running, 2 means the list is ready; any
  // other state returns 0 with nothing added.
  const int state = st[0] | (st[1] << 8);
  if (state == 0) {
    uint8_t start[2] = {1, 0};
    ack = ReadWriteIPCCardData(IPC_SETONVIFSCAN, slot, kWrite, 0, start, 2);
    return ack == 0 ? kIPCScanRunning : -1;
  }
  if (state == 1) return kIPCScanRunning;
  if (state != 2) return 0;
  if (ScanPages(slot, array, false) != 0) return -1;
  // Sent only after every page was read. When ScanPages fails, the method has already returned
  // without ending the scan.
  uint8_t end[2] = {2, 0};
  ack = ReadWriteIPCCardData(IPC_SETONVIFSCAN, slot, kWrite, 0, end, 2);
  return ack == 0 ? 0 : -1;
}

int BUSL_IPCManage_t::get_pool_cameralist(MIO_JSON* array, int decode_capacity) {
  if (!array || decode_capacity == kIPCNone) return -1;
  std::vector<int> slots;
  for (int s = 0; s < kIPCSlotCount; ++s) {
    BUSL_IPCData_t& c = IPCData[static_cast<size_t>(s)];
    if (c.online && c.cardData && IsIPCCard(s) && c.cardData->GetInt("videoMode", IPCMODE_16) == decode_capacity)
      slots.push_back(s);
  }
  // No online card in the wanted mode is not an error: the caller gets 0 and an unchanged array.
  if (slots.empty()) {
    LOG_INFO("IPC onvif search , no %d mode IPC card", decode_capacity);
    return 0;
  }
  int state = 0;
  for (int s : slots) {
    uint8_t st[2] = {};
    const int ack = ReadWriteIPCCardData(IPC_ONVIFSCANSTATUS, s, kRead, 0, st, 2);
    if (ack != 0) {
      LOG_ERROR("Get camera scan status err!,ack:%d", ack);
      continue;
    }
    const int cs = st[0] | (st[1] << 8);
    if (cs == 0) {
      uint8_t start[2] = {1, 0};
      state = ReadWriteIPCCardData(IPC_SETONVIFSCAN, s, kWrite, 0, start, 2) == 0 ? 1 : 0;
    } else if (cs == 1 || cs == 2) {
      state = cs;
    }
  }
  if (state == 1) return kIPCScanRunning;
  if (state != 2) return 0;
  for (int s : slots) {
    // The first card whose pages fail ends the call with -1, and the cards after it are neither
    // read nor told to end their scan. A failing end message is only logged, as that card's
    // cameras are already in the array.
    if (ScanPages(s, array, true) != 0) return -1;
    uint8_t end[2] = {2, 0};
    const int ack = ReadWriteIPCCardData(IPC_SETONVIFSCAN, s, kWrite, 0, end, 2);
    if (ack != 0) LOG_ERROR("End camera scan err!,ack:%d", ack);
  }
  return 0;
}
