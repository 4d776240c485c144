// IP source catalogue: sources, channels and streams, their files, look-ups and lists.
#include "BUSL/ipsource/BUSL_IPCListManage.h"

#include <algorithm>
#include <cstring>

#include "BUSL/ipsource/BUSL_IPCCropManage.h"
#include "BUSL/ipsource/BUSL_IPCFiles.h"
#include "BUSL/ipsource/BUSL_IPCGroupManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "DAT/DAT_ProtocolIPC.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// These templates are relative to the working directory. Fit checks requests against them, and
// NewSource, NewChannel and NewStream build their records from the same ones, so a request is
// checked against the shape it is stored in.
constexpr const char* kSourceNode = "./node/ipcSource.json";
constexpr const char* kChannelNode = "./node/ipcChannel.json";
constexpr const char* kStreamNode = "./node/ipcStream.json";

// Callers often preset out with a default and ignore the result, so a failed read has to leave out
// as it was.
bool Int(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}

// Replacing comes first so that the key never appears twice. The object owns the new number once
// either call succeeds, and only when both fail is it freed here.
void SetNumber(MIO_JSON* obj, const char* key, double v) {
  MIO_JSON* n = MIO_JSON_CreateNumber(v);
  if (!MIO_JSON_ReplaceItemInObjectCaseSensitive(obj, key, n) && !MIO_JSON_AddItemToObject(obj, key, n))
    MIO_JSON_Delete(n);
}

void SetText(MIO_JSON* obj, const char* key, const char* v) {
  MIO_JSON_DeleteItemFromObjectCaseSensitive(obj, key);
  MIO_JSON_AddItemToObject(obj, key, MIO_JSON_CreateString(v));
}

// A record's compact text, to tell whether a load changed it.
std::string Text(const DAT_DataClass* d) {
  // Both the tree and the printed text are freed on return, so the result is a copy. A record that
  // cannot be printed gives an empty string.
  MIO_JSONPtr j = d->DataToJson();
  MIO_JSONText t(j ? MIO_JSON_PrintUnformatted(j.get()) : nullptr);
  return t ? std::string(t.get()) : std::string();
}

// Saves a loaded record when its file was missing or the load changed it: a start-up over a
// full catalogue then writes nothing it does not have to.
void SaveIfChanged(const DAT_DataClass* d, const std::string& before, bool existed) {
  // A missing file is enough to save, and the second print of the record is then skipped.
  if (!existed || Text(d) != before) {
    if (!BUSL_IPCSaveRecord(d)) LOG_ERROR(">>IPC-- save %s failed", d->dataFileName.c_str());
  }
}

// How a request fits a record template: 0, -1 mistyped, -4 refused.
int Fit(const char* node, const MIO_JSON* json) {
  // The probe is a throwaway record with no file name, so a request can be tested without touching
  // anything in the catalogue. A template that cannot be built counts as malformed.
  auto probe = DAT_DataClassCreateSimple(node, nullptr);
  if (!probe) return -1;
  switch (probe->CheckJson(json)) {
    case DAT_JSON_FITS: return 0;
    case DAT_JSON_REFUSED: return ret_value_refused;
    default: return ret_malformed;
  }
}

std::string Str(const DAT_DataClass* d, const char* key, int len = 256) {
  // The extra byte leaves room for the terminator. The string is then cut at the first NUL,
  // because its size would otherwise stay len + 1 whatever the text length.
  std::string buf(static_cast<size_t>(len) + 1, '\0');
  if (!d->GetString(key, buf.data(), len + 1)) return std::string();
  buf.resize(strlen(buf.c_str()));
  return buf;
}

const char* ProtocolName(int type) {
  // Every type other than 0 and 1 ends up as "onvif", so an unexpected number still names a
  // sub-object.
  return type == 0 ? "gb28181" : type == 1 ? "rtsp" : "onvif";
}

// {"type": t, "<own>": {...}}: the stream's protocol with only its own sub-object.
MIO_JSONPtr OwnProtocol(const codeStream_t* s) {
  MIO_JSONPtr all = s->streamData->GetObject("protocol");
  MIO_JSONPtr out(MIO_JSON_CreateObject());
  const int type = s->streamData->GetObjectInt("protocol", "type", 1);
  MIO_JSON_AddItemToObject(out.get(), "type", MIO_JSON_CreateNumber(type));
  if (all) {
    // The sub-object is moved out of the full protocol, not copied. What is left in the full tree
    // is freed on return. A stream that lacks the sub-object gives an object with only "type".
    if (MIO_JSON* sub = MIO_JSON_DetachItemFromObject(all.get(), ProtocolName(type)))
      MIO_JSON_AddItemToObject(out.get(), ProtocolName(type), sub);
  }
  return out;
}

}  // namespace

std::unique_ptr<BUSL_IPCListManage_t> BUSL_CreateIPCListManageStruct() {
  return std::make_unique<BUSL_IPCListManage_t>();
}

// Each map has one byte per id, 0 for free and 1 for taken. Channel and stream ids each come from
// one map for the whole catalogue, so they are unique across all sources and not just within their
// parent.
BUSL_IPCListManage_t::BUSL_IPCListManage_t()
    : sourceIdArray(kIPCIdCount, 0), channelIdArray(kIPCIdCount, 0), streamIdArray(kIPCIdCount, 0) {}

// Dispose clears the lists in an order that respects the raw pointers between them, without
// relying on the order in which the members are declared.
BUSL_IPCListManage_t::~BUSL_IPCListManage_t() { Dispose(); }

// For callers of the methods that take no lock themselves, such as FindSource, CreateIPCSource or
// GetIpcSourceList. Methods that open with a guard on rwlock_ lock on their own, so they must not
// be called with the lock already held.
void BUSL_IPCListManage_t::PermitRead() { rwlock_.ReadLock(); }
int BUSL_IPCListManage_t::PermitTryRead() { return rwlock_.TryReadLock(); }
void BUSL_IPCListManage_t::PermitWrite() { rwlock_.WriteLock(); }
void BUSL_IPCListManage_t::PermitRelease() { rwlock_.Unlock(); }

// Sets the paths and zeroes the id maps, but loads no source, channel or stream and clears none of
// their lists. Dispose empties the lists and leaves the maps alone, so a fresh start needs both.
void BUSL_IPCListManage_t::Init(const std::string& dataPath) {
  path = dataPath;
  // Later paths are made by plain joining, so the slash has to be there: "data" becomes "data/",
  // and the groups then live in "data/Group".
  if (!path.empty() && path.back() != '/') path += '/';
  std::fill(sourceIdArray.begin(), sourceIdArray.end(), 0);
  std::fill(channelIdArray.begin(), channelIdArray.end(), 0);
  std::fill(streamIdArray.begin(), streamIdArray.end(), 0);
  // An existing folder (an older install) is narrowed; a missing one is made private by the
  // first save.
  if (MIO_DirectoryExist(path.c_str()) && !BUSL_IPCMakePrivateDir(path.substr(0, path.size() - 1)))
    LOG_ERROR(">>IPC-- cannot make %s private", path.c_str());
  pGroupListMgmt = BUSL_IPCGroupListStruct();
  pGroupListMgmt->pFather = this;
  pGroupListMgmt->Init(path + "Group");
  DAT_Protocol_IPC_Init();
}

// Sources, with their channels and streams, come first, because templates point at streams and
// group members at sources.
void BUSL_IPCListManage_t::Load() {
  LoadSources();
  LoadTemplates();
  if (pGroupListMgmt) pGroupListMgmt->Load();
}

void BUSL_IPCListManage_t::Dispose() {
  // Templates point at streams: they go first.
  p_TemplateHead.clear();
  // Group members hold raw pointers to sources, so the groups are emptied while the sources still
  // exist.
  if (pGroupListMgmt) pGroupListMgmt->Dispose();
  // Children go before their parents, since a stream points at its channel and source and a
  // channel at its source. The indexes hold iterators into these lists, which are stale from here
  // until they are cleared below, so no look-up may run in between.
  p_StreamHead.clear();
  p_ChannelHead.clear();
  p_SourceHead.clear();
  sourceIndex_.clear();
  channelIndex_.clear();
  streamIndex_.clear();
}

// ---- records --------------------------------------------------------------------------------

int BUSL_IPCListManage_t::TakeId(std::vector<uint8_t>& map, int wanted) {
  // A wanted id of 0 or more is claimed exactly or not at all, and -1 asks for the lowest free
  // one. With a map starting 1, 1, 0, 1 the call takes id 2 and marks it. A failure returns -1 and
  // changes nothing. The caller must set the byte back to 0 if it then cannot make the record.
  if (wanted >= 0) {
    if (wanted > kIPCMaxId || map[static_cast<size_t>(wanted)]) return -1;
    map[static_cast<size_t>(wanted)] = 1;
    return wanted;
  }
  // The search looks for a zero byte, so its distance from the start of the map is the id itself.
  // A freed id is therefore handed out again before any higher one.
  const void* hole = memchr(map.data(), 0, map.size());
  if (!hole) return -1;
  const int id = static_cast<int>(static_cast<const uint8_t*>(hole) - map.data());
  map[static_cast<size_t>(id)] = 1;
  return id;
}

// Builds the record and links it into the list and the index, but leaves sourceIdArray to the
// caller. When the template cannot be created it returns null before anything is linked. For id 3
// and path "data/" the file is "data/Source/source3/source.json".
ipcSource_t* BUSL_IPCListManage_t::NewSource(int id) {
  auto s = std::make_unique<ipcSource_t>();
  s->sourceId = id;
  s->path = path + "Source/source" + std::to_string(id);
  s->fileName = s->path + "/source.json";
  s->sourceData = DAT_DataClassCreateSimple(kSourceNode, s->fileName.c_str());
  if (!s->sourceData) return nullptr;
  // The plain pointer is taken before the move, which leaves s empty.
  ipcSource_t* raw = s.get();
  p_SourceHead.push_back(std::move(s));
  // List iterators stay valid while other records come and go, so the index can keep them, and a
  // delete finds its list node without a search.
  sourceIndex_[id] = std::prev(p_SourceHead.end());
  return raw;
}

// The channel's folder lies inside the source's folder. The list owns the channel, while
// src->channels holds only a plain pointer that DeleteChannelRecord has to take out again.
channel_info_t* BUSL_IPCListManage_t::NewChannel(ipcSource_t* src, int id) {
  auto c = std::make_unique<channel_info_t>();
  c->channelId = id;
  c->p_source = src;
  c->path = src->path + "/channel" + std::to_string(id);
  c->fileName = c->path + "/channel.json";
  c->channelData = DAT_DataClassCreateSimple(kChannelNode, c->fileName.c_str());
  if (!c->channelData) return nullptr;
  channel_info_t* raw = c.get();
  p_ChannelHead.push_back(std::move(c));
  channelIndex_[id] = std::prev(p_ChannelHead.end());
  src->channels.push_back(raw);
  return raw;
}

// The source is copied from the channel, so p_source and p_channel->p_source name the same record.
// Folders nest once more: stream 12 of channel 7 of source 3 lies in
// "Source/source3/channel7/stream12".
codeStream_t* BUSL_IPCListManage_t::NewStream(channel_info_t* ch, int id) {
  auto s = std::make_unique<codeStream_t>();
  s->streamId = id;
  s->p_channel = ch;
  s->p_source = ch->p_source;
  s->path = ch->path + "/stream" + std::to_string(id);
  s->fileName = s->path + "/stream.json";
  s->streamData = DAT_DataClassCreateSimple(kStreamNode, s->fileName.c_str());
  if (!s->streamData) return nullptr;
  codeStream_t* raw = s.get();
  p_StreamHead.push_back(std::move(s));
  streamIndex_[id] = std::prev(p_StreamHead.end());
  ch->streams.push_back(raw);
  return raw;
}

// A failed write leaves the change in memory. The callers here go on regardless, so the log line
// is the only trace of it.
bool BUSL_IPCListManage_t::SaveStream(codeStream_t* s) {
  if (!s || !s->streamData) return false;
  if (!BUSL_IPCSaveRecord(s->streamData.get())) {
    LOG_ERROR(">>IPC-- save stream(%d) failed", s->streamId);
    return false;
  }
  return true;
}

// A miss returns null without a log, unlike SearchSourceById. The pointer is good only until the
// record is deleted, so it must not be kept beyond the caller's lock.
ipcSource_t* BUSL_IPCListManage_t::FindSource(int id) {
  auto it = sourceIndex_.find(id);
  return it == sourceIndex_.end() ? nullptr : it->second->get();
}
channel_info_t* BUSL_IPCListManage_t::FindChannel(int id) {
  auto it = channelIndex_.find(id);
  return it == channelIndex_.end() ? nullptr : it->second->get();
}
codeStream_t* BUSL_IPCListManage_t::FindStream(int id) {
  auto it = streamIndex_.find(id);
  return it == streamIndex_.end() ? nullptr : it->second->get();
}
// Templates have no index, so this walks the list.
IPCTemplateSource_t* BUSL_IPCListManage_t::FindTemplate(int id) {
  for (auto& t : p_TemplateHead)
    if (t->templateId == id) return t.get();
  return nullptr;
}

// ---- loading --------------------------------------------------------------------------------

namespace {
// Pairs sort by the id first, so source2 comes before source10, which plain text order would
// reverse. This order becomes the order of the lists, and so after a start the highest source id
// counts as the newest.
std::vector<std::pair<int, std::string>> IdFolders(const std::string& dir, const char* word) {
  std::vector<std::pair<int, std::string>> out;
  for (const std::string& name : BUSL_IPCListDir(dir, true)) {
    const int id = BUSL_IPCNameId(name, word, "", kIPCMaxId);
    if (id < 0) {
      LOG_WARN(">>IPC-- %s/%s is no %s folder, skipped", dir.c_str(), name.c_str(), word);
      continue;
    }
    out.emplace_back(id, name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// These overloads let LoadRecords reach the data of a channel or a stream through one name.
// Sources need none, as LoadSources walks them itself.
DAT_DataClass* DataOf(channel_info_t* c) { return c->channelData.get(); }
DAT_DataClass* DataOf(codeStream_t* s) { return s->streamData.get(); }

// Loads the records in the id folders below dir. A folder whose id another one holds already is
// skipped; make creates a new record, fill sets its fields, the record is saved when the load
// changed it, then next runs on it (the records below it).
template <class Make, class Fill, class Next>
void LoadRecords(const std::string& dir, const char* word, std::vector<uint8_t>& taken, Make make,
                 Fill fill, Next next) {
  for (const auto& [id, name] : IdFolders(dir, word)) {
    // The map covers the whole catalogue, so a channel5 folder under a second source is skipped
    // when the first source already loaded channel 5. The skipped folder stays on disk.
    if (taken[static_cast<size_t>(id)]) {
      LOG_ERROR(">>IPC-- %s id %d twice, %s/%s skipped", word, id, dir.c_str(), name.c_str());
      continue;
    }
    auto* rec = make(id);
    if (!rec) continue;
    // The id is marked only once the record exists, so a failed make does not use it up.
    taken[static_cast<size_t>(id)] = 1;
    DAT_DataClass* d = DataOf(rec);
    const bool existed = MIO_FileExist(rec->fileName.c_str());
    // This has to be taken before fill runs, or the comparison in SaveIfChanged would see no
    // difference.
    const std::string before = Text(d);
    fill(id, d);
    SaveIfChanged(d, before, existed);
    next(id, rec);
  }
}
}  // namespace

void BUSL_IPCListManage_t::LoadSources() {
  const std::string root = path + "Source";
  for (const auto& folder : IdFolders(root, "source")) {
    // A plain copy: the loaders below capture it, which a structured binding may not be.
    const int sid = folder.first;
    if (sourceIdArray[static_cast<size_t>(sid)]) continue;
    ipcSource_t* src = NewSource(sid);
    if (!src) continue;
    sourceIdArray[static_cast<size_t>(sid)] = 1;
    DAT_DataClass* sd = src->sourceData.get();
    const bool existed = MIO_FileExist(src->fileName.c_str());
    const std::string before = Text(sd);
    sd->SetInt("sourceId", sid);
    // A stored slot is not taken over: sources, channels and streams all start with kIPCNone.
    sd->SetInt("slotId", kIPCNone);
    // Fills in a missing type only for a source that has channels: with channelCount 4 and no
    // ipcType it becomes 1, with channelCount 0 it stays unset.
    if (sd->GetInt("ipcType", kIPCNone) == kIPCNone && sd->GetInt("channelCount", 0) > 0)
      sd->SetInt("ipcType", 1);
    // The lambdas capture by reference, which holds because LoadRecords runs them before it
    // returns. The channel's next step loads its streams, so a channel is saved before the streams
    // below it are read.
    LoadRecords(
        src->path, "channel", channelIdArray, [&](int cid) { return NewChannel(src, cid); },
        [&](int cid, DAT_DataClass* cd) {
          cd->SetInt("channelId", cid);
          cd->SetInt("sourceId", sid);
          cd->SetInt("slotId", kIPCNone);
        },
        [&](int cid, channel_info_t* ch) {
          LoadRecords(
              ch->path, "stream", streamIdArray, [&](int tid) { return NewStream(ch, tid); },
              [&](int tid, DAT_DataClass* td) {
                // The first stream with a videoMode from 0 to 3 sets the source's capacity, and
                // later ones leave it alone. If the first has mode 0 and the second mode 3, the
                // source gets 2, the first stream's mode becomes kIPCNone and the second keeps 3.
                if (sd->GetInt("decodeCapacity", kIPCNone) == kIPCNone) {
                  const int mode = td->GetInt("videoMode", kIPCNone);
                  if (mode >= 1 && mode <= 3) {
                    sd->SetInt("decodeCapacity", mode);
                  } else if (mode == 0) {
                    sd->SetInt("decodeCapacity", 2);
                    td->SetInt("videoMode", kIPCNone);
                  }
                }
                td->SetInt("streamId", tid);
                td->SetInt("channelId", cid);
                td->SetInt("sourceId", sid);
                td->SetInt("slotId", kIPCNone);
              },
              [](int, codeStream_t*) {});
        });
    // The source is saved last because loading a stream may have set its decodeCapacity. The text
    // it is compared with dates from before any of these changes.
    SaveIfChanged(sd, before, existed);
  }
}

// ---- look-ups -------------------------------------------------------------------------------

void BUSL_IPCListManage_t::CollectAllSourcesById(int list_type, int id_type, int id,
                                                 std::vector<void*>& out) {
  // An id outside the range finds nothing and is not logged. Matches are appended to out, which is
  // not cleared first.
  if (id < 0 || id > kIPCMaxId + 1) return;
  auto slotOf = [](const DAT_DataClass* d, int dflt) { return d->GetInt("slotId", dflt); };
  // A return marks a supported pair of types, even when nothing matched, while a break leads to
  // the error log at the end. The pointers in out have the record type that list_type selects, for
  // example codeStream_t for EN_IPCSTREAM, and the caller has to cast them back to that type.
  switch (list_type) {
    case EN_IPCCHANNEL:
      if (id_type == EN_IPCCHANNEL) {
        if (channel_info_t* c = FindChannel(id)) out.push_back(c);
      } else if (id_type == EN_IPCSOURCE) {
        if (ipcSource_t* s = FindSource(id))
          for (channel_info_t* c : s->channels) out.push_back(c);
      } else {
        break;
      }
      return;
    case EN_IPCSTREAM:
      if (id_type == EN_IPCSTREAM) {
        if (codeStream_t* s = FindStream(id)) out.push_back(s);
      } else if (id_type == EN_SLOTID) {
        // Slots have no index, so this goes through all streams.
        for (auto& s : p_StreamHead)
          if (slotOf(s->streamData.get(), kIPCNone) == id) out.push_back(s.get());
      } else if (id_type == EN_IPCSOURCE) {
        if (ipcSource_t* src = FindSource(id))
          for (channel_info_t* c : src->channels)
            for (codeStream_t* s : c->streams) out.push_back(s);
      } else if (id_type == EN_IPCCHANNEL) {
        if (channel_info_t* c = FindChannel(id))
          for (codeStream_t* s : c->streams) out.push_back(s);
      } else {
        break;
      }
      return;
    case EN_IPCSOURCE:
      if (id_type == EN_IPCSOURCE) {
        if (ipcSource_t* s = FindSource(id)) out.push_back(s);
      } else if (id_type == EN_SLOTID) {
        for (auto& s : p_SourceHead)
          if (slotOf(s->sourceData.get(), 0) == id) out.push_back(s.get());
      } else {
        break;
      }
      return;
    case EN_IPCTEMPLATE:
      if (id_type == EN_IPCTEMPLATE || id_type == EN_INPUTID || id_type == EN_SLOTID) {
        // A look-up by input matches only templates in use and only ids below 256, while one by
        // template id or slot takes unused templates too.
        for (auto& t : p_TemplateHead) {
          if ((id_type == EN_IPCTEMPLATE && t->templateId == id) ||
              (id_type == EN_INPUTID && id < 256 && t->isUsed && t->inputId == id) ||
              (id_type == EN_SLOTID && t->slot_id == id))
            out.push_back(t.get());
        }
        return;
      }
      break;
    case EN_IPCGROUP:
      // With no group manager this counts as an unsupported pair and reaches the log below.
      if (id_type == EN_IPCGROUP && pGroupListMgmt) {
        if (BUSL_GroupManage_t* g = pGroupListMgmt->SearchGroupByGroupId(id)) out.push_back(g);
        return;
      }
      break;
    default:
      break;
  }
  LOG_ERROR(" search_type:%d, id_type:%d, p_functionInfo is null", list_type, id_type);
}

// Returns the first match in list order, so a search by slot or parent, which can match several
// records, yields just one of them. The caller has to cast the result to the type that list_type
// stands for.
void* BUSL_IPCListManage_t::SearchSourceById(int list_type, int id_type, int id) {
  std::vector<void*> found;
  CollectAllSourcesById(list_type, id_type, id, found);
  if (found.empty()) {
    LOG_ERROR(">>IPC-- list_type:%d, id:%d isn`t exist", list_type, id);
    return nullptr;
  }
  return found.front();
}

// ---- checking requests ----------------------------------------------------------------------

int BUSL_IPCListManage_t::CheckStreamRequest(const MIO_JSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  // Stream ids are handed out by TakeId, so a request to create one may not bring its own.
  if (MIO_JSON_HasKey(json, "streamId")) {
    LOG_ERROR(">>IPC-- create ipc stream, but json contain streamId");
    return -1;
  }
  const int fit = Fit(kStreamNode, json);
  if (fit) return fit;
  return BUSL_IPCCheckProtocol(MIO_JSON_GetObjectItem(json, "protocol"));
}

int BUSL_IPCListManage_t::CheckChannelRequest(const MIO_JSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  if (MIO_JSON_HasKey(json, "channelId")) {
    LOG_ERROR(">>IPC-- create ipc channel, but json contain channelId");
    return -1;
  }
  // The list has to be present but may be empty, which gives a channel without streams.
  const MIO_JSON* streams = MIO_JSON_GetObjectItem(json, "streamList");
  if (!cJSON_IsArray(streams)) {
    LOG_ERROR("create ipc channel, but json dont contain streamList");
    return -1;
  }
  const int fit = Fit(kChannelNode, json);
  if (fit) return fit;
  // The first stream that fails decides the result for the whole channel.
  for (const MIO_JSON* s = streams->child; s; s = s->next) {
    const int rc = CheckStreamRequest(s);
    if (rc) return rc;
  }
  return 0;
}

namespace {
// Streams a list of channel requests asks for.
int StreamCount(const MIO_JSON* channels) {
  // Adds up over all channels: two channels with 2 and 1 streams give 3.
  int n = 0;
  for (const MIO_JSON* c = channels ? channels->child : nullptr; c; c = c->next)
    n += MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(c, "streamList"));
  return n;
}
int FreeIds(const std::vector<uint8_t>& map) {
  return static_cast<int>(std::count(map.begin(), map.end(), 0));
}
}  // namespace

// Appending needs a channelList, while creating a source works without one. Nothing is changed
// here, so the caller can still refuse the whole request.
int BUSL_IPCListManage_t::CheckSourceRequest(const MIO_JSON* json, bool needChannels) {
  if (!cJSON_IsObject(json)) return -1;
  const MIO_JSON* channels = MIO_JSON_GetObjectItem(json, "channelList");
  if (channels && !cJSON_IsArray(channels)) return -1;
  if (needChannels && !channels) return -1;
  if (channels) {
    for (const MIO_JSON* c = channels->child; c; c = c->next) {
      const int rc = CheckChannelRequest(c);
      if (rc) return rc;
    }
    // The totals are compared before anything is made, so a batch that cannot fit is refused as a
    // whole. With 3 free stream ids, two channels of 2 streams each need 4 and are refused,
    // although either would fit alone. The result holds only while the caller keeps the write lock
    // until the records are made.
    if (MIO_JSON_GetArraySize(channels) > FreeIds(channelIdArray) ||
        StreamCount(channels) > FreeIds(streamIdArray)) {
      LOG_ERROR("get unused ipc channel or stream id failed");
      return ret_resources_over;
    }
  }
  return 0;
}

// ---- creating -------------------------------------------------------------------------------

int BUSL_IPCListManage_t::CreateChannel(ipcSource_t* src, MIO_JSON* json, MIO_JSON* reply) {
  // Expects a request that has passed CheckSourceRequest, and makes the channel first because its
  // streams are linked to it and stored in its folder.
  const int cid = TakeId(channelIdArray, -1);
  if (cid < 0) return ret_resources_over;
  channel_info_t* ch = NewChannel(src, cid);
  if (!ch) {
    // Without a record the id would stay taken until the next Init, so it is given back.
    channelIdArray[static_cast<size_t>(cid)] = 0;
    return -1;
  }
  DAT_DataClass* cd = ch->channelData.get();
  cd->JsonToData(BUSL_IPCScalars(json).get());
  // The ids are set after the request is applied, so ids sent by the client cannot replace the
  // ones assigned here.
  cd->SetInt("channelId", cid);
  cd->SetInt("sourceId", src->sourceId);
  BUSL_IPCSaveRecord(cd);
  MIO_JSON* obj = MIO_JSON_CreateObject();
  int32_t index = 0;
  if (Int(json, "channelIndex", index)) MIO_JSON_AddItemToObject(obj, "channelIndex", MIO_JSON_CreateNumber(index));
  MIO_JSON_AddItemToObject(obj, "channelId", MIO_JSON_CreateNumber(cid));
  MIO_JSON* streamReplies = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(obj, "streamList", streamReplies);
  // The reply takes ownership of obj. Without a reply obj is freed, and streamReplies with it
  // because it hangs below obj, so the pointer is cleared and the loop tests it.
  if (reply) {
    MIO_JSON_AddItemToArray(reply, obj);
  } else {
    MIO_JSON_Delete(obj);
    streamReplies = nullptr;
  }
  const MIO_JSON* streams = MIO_JSON_GetObjectItem(json, "streamList");
  for (const MIO_JSON* e = streams ? streams->child : nullptr; e; e = e->next) {
    const int tid = TakeId(streamIdArray, -1);
    if (tid < 0) return ret_resources_over;
    codeStream_t* st = NewStream(ch, tid);
    if (!st) {
      // The id is given back and the remaining streams are still made, so a stream that failed is
      // simply absent from the reply.
      streamIdArray[static_cast<size_t>(tid)] = 0;
      continue;
    }
    DAT_DataClass* td = st->streamData.get();
    td->JsonToData(BUSL_IPCScalars(e).get());
    td->SetInt("streamId", tid);
    td->SetInt("channelId", cid);
    td->SetInt("sourceId", src->sourceId);
    SaveStream(st);
    if (streamReplies) {
      MIO_JSON* r = MIO_JSON_CreateObject();
      MIO_JSON_AddItemToObject(r, "streamIndex", MIO_JSON_CreateNumber(td->GetInt("streamIndex", 0)));
      MIO_JSON_AddItemToObject(r, "streamId", MIO_JSON_CreateNumber(tid));
      MIO_JSON_AddItemToArray(streamReplies, r);
    }
  }
  return 0;
}

// Runs every check before it takes an id, so a refused request leaves the catalogue and the disk
// as they were. It takes no lock, so the caller must hold the write lock throughout.
int BUSL_IPCListManage_t::CreateIPCSource(MIO_JSON* json, MIO_JSON* reply_array) {
  if (!json) return -1;
  // Without a sourceId in the request this stays -1, which makes TakeId pick the lowest free id.
  int32_t wanted = -1;
  if (MIO_JSON_HasKey(json, "sourceId")) {
    if (!Int(json, "sourceId", wanted)) return -1;
    if (wanted < 0 || wanted > kIPCMaxId) return ret_value_refused;
    if (FindSource(wanted)) {
      LOG_ERROR(">>IPC-- sourceId:%d is existence", wanted);
      return -1;
    }
  }
  // Each check runs only if the ones before it passed, so the first failure gives the result.
  int rc = Fit(kSourceNode, json);
  if (!rc) rc = BUSL_IPCCheckHost(MIO_JSON_GetObjectItem(json, "ip"), true);
  if (!rc) rc = CheckSourceRequest(json, false);
  if (!rc) {
    const MIO_JSON* channels = MIO_JSON_GetObjectItem(json, "channelList");
    int32_t stored = 0;
    Int(json, "channelCount", stored);
    if (stored + MIO_JSON_GetArraySize(channels) > kIPCChannelMax) {
      LOG_ERROR("channel Count is over size");
      rc = ret_resources_over;
    }
  }
  if (rc) return rc;
  const int id = TakeId(sourceIdArray, wanted);
  if (id < 0) {
    LOG_ERROR("get unused ipc source id failed");
    return ret_resources_over;
  }
  // This changes the caller's own json, which carries the assigned id from here on.
  SetNumber(json, "sourceId", id);
  ipcSource_t* src = NewSource(id);
  if (!src) {
    sourceIdArray[static_cast<size_t>(id)] = 0;
    return -1;
  }
  DAT_DataClass* sd = src->sourceData.get();
  sd->JsonToData(BUSL_IPCScalars(json).get());
  sd->SetInt("sourceId", id);
  const MIO_JSON* channels = MIO_JSON_GetObjectItem(json, "channelList");
  if (channels) {
    MIO_JSON* channelReplies = nullptr;
    if (reply_array) {
      MIO_JSON* obj = MIO_JSON_CreateObject();
      MIO_JSON_AddItemToObject(obj, "sourceId", MIO_JSON_CreateNumber(id));
      channelReplies = MIO_JSON_CreateArray();
      MIO_JSON_AddItemToObject(obj, "channelList", channelReplies);
      MIO_JSON_AddItemToArray(reply_array, obj);
    }
    // Only channels that were fully made are counted, so one that failed does not raise
    // channelCount.
    int made = 0;
    for (MIO_JSON* c = channels->child; c; c = c->next)
      if (CreateChannel(src, c, channelReplies) == 0) ++made;
    sd->SetInt("channelCount", sd->GetInt("channelCount", 0) + made);
  } else {
    // A source without channels is kept like a loaded one; channels can be appended later.
    LOG_INFO("create ipc channel, but json dont contain channelList");
    // The reply keeps the same shape as with channels, with an empty channelList.
    if (reply_array) {
      MIO_JSON* obj = MIO_JSON_CreateObject();
      MIO_JSON_AddItemToObject(obj, "sourceId", MIO_JSON_CreateNumber(id));
      MIO_JSON_AddItemToObject(obj, "channelList", MIO_JSON_CreateArray());
      MIO_JSON_AddItemToArray(reply_array, obj);
    }
  }
  // The source is written once and last, so that the file holds the final channelCount.
  if (!BUSL_IPCSaveRecord(sd)) LOG_ERROR(">>IPC-- save source(%d) failed", id);
  return 0;
}

int BUSL_IPCListManage_t::AppendIPCChannel(MIO_JSON* json, MIO_JSON* reply_array) {
  int32_t sid = -1;
  if (!json || !Int(json, "sourceId", sid)) return -1;
  ipcSource_t* src = FindSource(sid);
  if (!src) {
    LOG_ERROR("ipc source(%d) isn`t exist", sid);
    return -1;
  }
  // This may be null or no array at this point. It is used only after CheckSourceRequest, called
  // with true, has made sure that it is an array.
  const MIO_JSON* channels = MIO_JSON_GetObjectItem(json, "channelList");
  int rc = CheckSourceRequest(json, true);
  if (rc) return rc;
  DAT_DataClass* sd = src->sourceData.get();
  // The limit covers the stored channels and the new ones together, and is tested before a reply
  // entry or a record is made.
  if (sd->GetInt("channelCount", 0) + MIO_JSON_GetArraySize(channels) > kIPCChannelMax) {
    LOG_ERROR("channel Count is over size");
    return ret_resources_over;
  }
  MIO_JSON* channelReplies = nullptr;
  if (reply_array) {
    MIO_JSON* obj = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(obj, "sourceId", MIO_JSON_CreateNumber(sid));
    channelReplies = MIO_JSON_CreateArray();
    MIO_JSON_AddItemToObject(obj, "channelList", channelReplies);
    MIO_JSON_AddItemToArray(reply_array, obj);
  }
  int made = 0;
  for (MIO_JSON* c = channels->child; c; c = c->next)
    if (CreateChannel(src, c, channelReplies) == 0) ++made;
  sd->SetInt("channelCount", sd->GetInt("channelCount", 0) + made);
  BUSL_IPCSaveRecord(sd);
  return 0;
}

// ---- updating -------------------------------------------------------------------------------

int BUSL_IPCListManage_t::PlanStreamUrl(const codeStream_t* st, const MIO_JSON* proto,
                                        std::string& url) const {
  // Works out the stream's new RTSP URL and stores nothing, so the update methods can also use it
  // as a trial run. The result is 0 with the new text in url, 1 when the URL is to stay as it is,
  // or ret_value_refused.
  const DAT_DataClass* td = st->streamData.get();
  const MIO_JSON* rtsp = MIO_JSON_GetObjectItem(proto, "rtsp");
  // The type in the request overrides the stored one, so a stream that this very update switches
  // to type 1 is handled as RTSP.
  int32_t type = td->GetObjectInt("protocol", "type", -1);
  Int(proto, "type", type);
  // Without an "rtsp" object there is no host or port to build from: the URL stays.
  if (type != 1 || !rtsp) return 1;
  char stored[kIPCUrlMax + 1] = {}, host[128] = {};
  td->GetObject3String("protocol", "rtsp", "rtspUrl", stored, sizeof(stored));
  td->GetObject3String("protocol", "rtsp", "rtspIp", host, sizeof(host));
  std::string old = stored, h = host;
  if (const char* u = BUSL_IPCStr(rtsp, "rtspUrl")) old = u;
  if (const char* i = BUSL_IPCStr(rtsp, "rtspIp")) h = i;
  // Each part comes from the request if it is there and from the record if not. With a stored port
  // 554 and a request holding only rtspPort 8554, the URL is rebuilt with the stored host and port
  // 8554.
  int32_t port = td->GetObject3Int("protocol", "rtsp", "rtspPort", 554);
  Int(rtsp, "rtspPort", port);
  return BUSL_IPCRebuildRtspUrl(old, h, port, url);
}

int BUSL_IPCListManage_t::UpdateStreamProtocol(codeStream_t* st, const MIO_JSON* json) {
  DAT_DataClass* td = st->streamData.get();
  std::string url;
  // The plan must be made before the request is applied, because it reads the stored URL, host and
  // port. A refusal returns with the record unchanged.
  const int plan = PlanStreamUrl(st, MIO_JSON_GetObjectItem(json, "protocol"), url);
  if (plan == ret_value_refused) return plan;
  // Only what a client may change: ids, the card and the decode state stay the catalogue's.
  MIO_JSONPtr change = BUSL_IPCScalars(json);
  for (const char* key : {"streamId", "channelId", "sourceId", "slotId", "videoMode",
                          "decodeStatus", "decodeDetail"})
    MIO_JSON_DeleteItemFromObject(change.get(), key);
  td->JsonToData(change.get());
  // Applying the request may have stored the URL as the client sent it, so the rebuilt one is
  // written afterwards.
  if (plan == 0) td->SetObject3String("protocol", "rtsp", "rtspUrl", url.c_str());
  SaveStream(st);
  const int mode = td->GetInt("videoMode", kIPCNone);
  // A stream on display is deleted and then played again so that it runs with the new settings. In
  // mode 0 the same pair of events goes to each of the two montage entries in use, with the
  // entry's index, while other modes send index 0.
  if (mode != 0 && mode != kIPCNone && st->decodeDisplay) {
    SendConfigureEvent(st, 0, IPCCONFIGURE_DELETE, 0);
    SendConfigureEvent(st, 0, IPCCONFIGURE_PLAY, 0);
  } else if (mode == 0) {
    for (int m = 0; m < 2; ++m) {
      if (!st->montage[m]) continue;
      SendConfigureEvent(st, m, IPCCONFIGURE_DELETE, 0);
      SendConfigureEvent(st, m, IPCCONFIGURE_PLAY, 0);
    }
  }
  return 0;
}

int BUSL_IPCListManage_t::UpdateIPCSource(const MIO_JSON* json) {
  MIO_WriteGuard guard(rwlock_);
  int32_t sid = -1;
  ipcSource_t* src = json && Int(json, "sourceId", sid) ? FindSource(sid) : nullptr;
  if (!src) {
    LOG_ERROR(">>IPC-- psource(%p) isn`t found!", static_cast<void*>(src));
    return -1;
  }
  int rc = Fit(kSourceNode, json);
  if (!rc) rc = BUSL_IPCCheckHost(MIO_JSON_GetObjectItem(json, "ip"), true);
  if (!rc) rc = BUSL_IPCCheckProtocol(MIO_JSON_GetObjectItem(json, "protocol"));
  int32_t cap = 0;
  // The capacity may be 1, 2, 3 or kIPCNone when the key is present, so 4 or a text refuses the
  // update. Without the key cap stays 0 and is not used.
  if (!rc && MIO_JSON_HasKey(json, "decodeCapacity") &&
      (!Int(json, "decodeCapacity", cap) || !((cap >= 1 && cap <= 3) || cap == kIPCNone)))
    rc = ret_value_refused;
  // A URL the change would make too long refuses the whole update, before anything is kept.
  if (!rc && MIO_JSON_HasKey(json, "protocol")) {
    const MIO_JSON* proto = MIO_JSON_GetObjectItem(json, "protocol");
    // The text itself is thrown away, as only a refusal matters here. Left to
    // UpdateStreamProtocol, a refusal could come after earlier streams were already saved.
    std::string url;
    for (channel_info_t* ch : src->channels)
      for (codeStream_t* st : ch->streams)
        if (PlanStreamUrl(st, proto, url) == ret_value_refused) rc = ret_value_refused;
  }
  if (rc) return rc;
  DAT_DataClass* sd = src->sourceData.get();
  // Read before the change is applied, or the comparison below would find the new value on both
  // sides.
  const int oldCap = sd->GetInt("decodeCapacity", kIPCNone);
  MIO_JSONPtr change = BUSL_IPCScalars(json);
  // The count is kept by the methods that create and delete channels, so a client may not
  // overwrite it.
  MIO_JSON_DeleteItemFromObject(change.get(), "channelCount");
  sd->JsonToData(change.get());
  sd->SetInt("sourceId", sid);
  BUSL_IPCSaveRecord(sd);
  // Sending the stored capacity again, such as 2 over 2, does not restart any decoding.
  const bool capChanged = MIO_JSON_HasKey(json, "decodeCapacity") && cap != oldCap;
  const bool protoChanged = MIO_JSON_HasKey(json, "protocol") || MIO_JSON_HasKey(json, "ip");
  if (!capChanged && !protoChanged) return 0;
  for (channel_info_t* ch : src->channels) {
    for (codeStream_t* st : ch->streams) {
      const int mode = st->streamData->GetInt("videoMode", kIPCNone);
      if (capChanged && mode != 0 && mode != kIPCNone && st->decodeDisplay) {
        // The old decoding is released before new decode information is fetched, and only then are
        // the screens told, so that they get the parameters of the new decoding.
        ReleaseStreamDecode(st, 0, 0);
        AddLayerGetSourceDecodeInfo(st);
        if (peers.screens) peers.screens->set_allscreens_ipclayer_decodeparam(st->streamId);
      }
      if (protoChanged) {
        // Only the protocol is passed on, so that other fields of the source do not end up in the
        // stream records. Each stream gets its own copy because the object takes ownership of it.
        // When only the ip was sent the object stays empty, and the call just deletes and replays
        // streams that are shown.
        MIO_JSONPtr only(MIO_JSON_CreateObject());
        if (const MIO_JSON* p = MIO_JSON_GetObjectItem(json, "protocol"))
          MIO_JSON_AddItemToObject(only.get(), "protocol", MIO_JSON_Copy(p));
        UpdateStreamProtocol(st, only.get());
      }
    }
  }
  return 0;
}

// Goes through the streams twice: the first pass only checks, the second applies. One bad entry
// therefore refuses the request before the channel or any stream is changed.
int BUSL_IPCListManage_t::UpdateIPCChannel(const MIO_JSON* json) {
  MIO_WriteGuard guard(rwlock_);
  int32_t cid = -1;
  channel_info_t* ch = json && Int(json, "channelId", cid) ? FindChannel(cid) : nullptr;
  if (!ch) {
    LOG_ERROR(">>IPC-- ipc channel(%d) dont exist!", cid);
    return -1;
  }
  int rc = Fit(kChannelNode, json);
  const MIO_JSON* streams = MIO_JSON_GetObjectItem(json, "streamList");
  if (streams && !cJSON_IsArray(streams)) rc = -1;
  for (const MIO_JSON* e = streams ? streams->child : nullptr; e && !rc; e = e->next) {
    // The streamId only picks the stream and is left out of the template check. It is removed from
    // a copy because the second pass reads it again from the request.
    MIO_JSONPtr copy(MIO_JSON_Copy(e));
    MIO_JSON_DeleteItemFromObject(copy.get(), "streamId");
    rc = Fit(kStreamNode, copy.get());
    if (!rc) rc = BUSL_IPCCheckProtocol(MIO_JSON_GetObjectItem(e, "protocol"));
    int32_t tid = -1;
    codeStream_t* st = Int(e, "streamId", tid) ? FindStream(tid) : nullptr;
    std::string url;
    if (!rc && st && PlanStreamUrl(st, MIO_JSON_GetObjectItem(e, "protocol"), url) == ret_value_refused)
      rc = ret_value_refused;
  }
  if (rc) return rc;
  DAT_DataClass* cd = ch->channelData.get();
  MIO_JSONPtr change = BUSL_IPCScalars(json);
  // Streams have records of their own and are updated one by one below, so the list does not go
  // into the channel's record.
  MIO_JSON_DeleteItemFromObject(change.get(), "streamList");
  cd->JsonToData(change.get());
  cd->SetInt("channelId", cid);
  cd->SetInt("sourceId", ch->p_source->sourceId);
  BUSL_IPCSaveRecord(cd);
  int result = 0;
  for (const MIO_JSON* e = streams ? streams->child : nullptr; e; e = e->next) {
    int32_t tid = -1;
    codeStream_t* st = Int(e, "streamId", tid) ? FindStream(tid) : nullptr;
    // Stream ids are unique over the whole catalogue, so the look-up can find a stream of another
    // channel. Such an entry, like an unknown one, is logged and skipped without changing the
    // result.
    if (!st || st->p_channel != ch) {
      LOG_ERROR(">>IPC-- ipc stream(%d) dont exist!", tid);
      continue;
    }
    const int r = UpdateStreamProtocol(st, e);
    if (r) result = r;
  }
  return result;
}

// ---- deleting -------------------------------------------------------------------------------

void BUSL_IPCListManage_t::DeleteStream(codeStream_t* st) {
  st->layerCount = 0;
  st->windowCount = 0;
  // The id is copied because st is freed further down, while the index entry is still to be
  // removed.
  const int id = st->streamId;
  const int mode = st->streamData->GetInt("videoMode", kIPCNone);
  if (mode != 0) {
    ReleaseSourceResources(kIPCSourceStream, st, nullptr, 0);
  }
  // Layers and templates let go of the stream whatever its mode says, so that nothing keeps a
  // pointer to the record freed below.
  if (peers.screens) peers.screens->SetAllScreenLayerSrcTypeToIDLE(kIPCSourceStream, id, 255);
  RemoveStreamFromTemplates(st);
  if (cards) cards->ForgetStream(st);
  streamIdArray[static_cast<size_t>(id)] = 0;
  // Without this the next Load would find the folder and bring the stream back.
  BUSL_IPCRemoveTree(st->path);
  channel_info_t* ch = st->p_channel;
  // Taking the pointer out of the channel also drives the loop in DeleteChannelRecord, which runs
  // until this list is empty.
  ch->streams.erase(std::remove(ch->streams.begin(), ch->streams.end(), st), ch->streams.end());
  auto it = streamIndex_.find(id);
  if (it != streamIndex_.end()) {
    // This frees the stream, so st must not be used after it. The index entry goes second because
    // it holds the iterator needed here.
    p_StreamHead.erase(it->second);
    streamIndex_.erase(it);
  }
}

// Takes no lock and leaves the source's channelCount alone: DeleteIPCChannel lowers it by one,
// ClearIPCChannel sets it to 0, and DeleteIPCSource drops the source with it. The streams go
// first, as each still needs its channel while it is removed.
void BUSL_IPCListManage_t::DeleteChannelRecord(channel_info_t* ch) {
  while (!ch->streams.empty()) DeleteStream(ch->streams.back());
  BUSL_IPCRemoveTree(ch->path);
  const int id = ch->channelId;
  channelIdArray[static_cast<size_t>(id)] = 0;
  ipcSource_t* src = ch->p_source;
  src->channels.erase(std::remove(src->channels.begin(), src->channels.end(), ch),
                      src->channels.end());
  auto it = channelIndex_.find(id);
  if (it != channelIndex_.end()) {
    p_ChannelHead.erase(it->second);
    channelIndex_.erase(it);
  }
}

int BUSL_IPCListManage_t::DeleteIPCChannel(int sourceId, int channelId) {
  MIO_WriteGuard guard(rwlock_);
  ipcSource_t* src = FindSource(sourceId);
  if (!src) {
    LOG_ERROR("source_id(%d) isn`t exist", sourceId);
    return -1;
  }
  channel_info_t* ch = FindChannel(channelId);
  // Channel ids are unique over all sources, so the owner is compared as well. A channel of
  // another source is reported as not existing.
  if (!ch || ch->p_source != src) {
    LOG_ERROR("channel_id(%d) isn`t exist", channelId);
    return -1;
  }
  DeleteChannelRecord(ch);
  DAT_DataClass* sd = src->sourceData.get();
  // The count is stored apart from the list and may already be 0, so it is held at 0 and does not
  // go negative.
  sd->SetInt("channelCount", std::max(0, sd->GetInt("channelCount", 0) - 1));
  BUSL_IPCSaveRecord(sd);
  return 0;
}

int BUSL_IPCListManage_t::ClearIPCChannel(int sourceId) {
  MIO_WriteGuard guard(rwlock_);
  ipcSource_t* src = FindSource(sourceId);
  if (!src) {
    LOG_ERROR("source_id(%d) isn`t exist", sourceId);
    return -1;
  }
  while (!src->channels.empty()) DeleteChannelRecord(src->channels.back());
  src->sourceData->SetInt("channelCount", 0);
  BUSL_IPCSaveRecord(src->sourceData.get());
  return 0;
}

// Works from the outside in: group members, then channels with their streams, then the source
// itself. The groups come first because their members hold plain pointers to the source. Groups
// without this source answer -1, which is ignored.
int BUSL_IPCListManage_t::DeleteIPCSource(int sourceId) {
  MIO_WriteGuard guard(rwlock_);
  ipcSource_t* src = FindSource(sourceId);
  if (!src) {
    LOG_ERROR("ipc source(%d) isn`t exist", sourceId);
    return -1;
  }
  if (pGroupListMgmt)
    for (auto& g : pGroupListMgmt->p_GroupHead) g->DeleteGroupMember(sourceId);
  while (!src->channels.empty()) DeleteChannelRecord(src->channels.back());
  // Removes source.json with the folder, so that the next Load does not find the source again.
  BUSL_IPCRemoveTree(src->path);
  sourceIdArray[static_cast<size_t>(sourceId)] = 0;
  auto it = sourceIndex_.find(sourceId);
  if (it != sourceIndex_.end()) {
    p_SourceHead.erase(it->second);
    sourceIndex_.erase(it);
  }
  return 0;
}

// ---- queries --------------------------------------------------------------------------------

namespace {
// The filter of a source list, read once per list.
struct SourceFilter {
  // Both texts point into the request's json and are not copied, so the filter may not outlive it.
  const char* name = nullptr;
  const char* ip = nullptr;
  // Kept apart from cap so that any number, 0 included, can be searched for.
  bool hasCap = false;
  int32_t cap = 0;
};

// A plain, case-sensitive search for a part of the text: "cam" is found in "Frontcam 2" but not in
// "Cam 2". A field that cannot be read does not match.
bool TextHas(const DAT_DataClass* d, const char* key, const char* part) {
  char buf[257];
  return d->GetString(key, buf, sizeof(buf)) && strstr(buf, part) != nullptr;
}

bool Matches(const ipcSource_t* src, const SourceFilter& f) {
  const DAT_DataClass* sd = src->sourceData.get();
  if (f.name && !TextHas(sd, "sourceName", f.name)) return false;
  if (f.ip && !TextHas(sd, "ip", f.ip)) return false;
  // A source without a decodeCapacity compares as kIPCNone, so filtering for that value finds the
  // sources that have none set.
  return !f.hasCap || sd->GetInt("decodeCapacity", kIPCNone) == f.cap;
}
}  // namespace

// Returns how many sources match in total, not how many were put into the reply, so a client can
// work out the number of pages. A filter without a valid page index and size gives 0, the same as
// no match.
int BUSL_IPCListManage_t::PageSources(const std::vector<ipcSource_t*>& newestFirst,
                                      const MIO_JSON* filter, MIO_JSON* reply_array) {
  int32_t index = -1, size = -1;
  if (!Int(filter, "seqPageIndex", index) || !Int(filter, "seqPageSize", size) || index < 0 ||
      size < 0) {
    LOG_ERROR("get match filter failed");
    return 0;
  }
  SourceFilter f;
  f.name = BUSL_IPCStr(filter, "name");
  // Used only when "name" is missing. An empty "name" still wins over "sourceName" and then
  // matches everything.
  if (!f.name) f.name = BUSL_IPCStr(filter, "sourceName");
  if (f.name && !*f.name) f.name = nullptr;  // an empty text matches all
  f.ip = BUSL_IPCStr(filter, "ip");
  if (f.ip && !*f.ip) f.ip = nullptr;
  f.hasCap = Int(filter, "decodeCapacity", f.cap);
  // The product is made in 64 bits, since two large ints would overflow. Index 2 with size 10
  // gives first 20 and last 30, which selects matches 21 to 30. A size of 0 adds nothing and only
  // counts.
  const int64_t first = static_cast<int64_t>(index) * size;
  const int64_t last = first + size;
  int matches = 0;
  for (ipcSource_t* src : newestFirst) {
    if (!Matches(src, f)) continue;
    // The count starts at 1 for the first match, which is why the test excludes first and includes
    // last.
    ++matches;
    if (matches > first && matches <= last && reply_array)
      MIO_JSON_AddItemToArray(reply_array, src->sourceData->DataToJson().release());
  }
  return matches;
}

int BUSL_IPCListManage_t::GetIpcSourceList(const MIO_JSON* filter, MIO_JSON* reply_array) {
  std::vector<ipcSource_t*> order;
  order.reserve(p_SourceHead.size());
  // NewSource appends to the list, so walking it backwards gives the newest source first. No lock
  // is taken here, so the caller holds at least the read lock.
  for (auto it = p_SourceHead.rbegin(); it != p_SourceHead.rend(); ++it) order.push_back(it->get());
  return PageSources(order, filter, reply_array);
}

int BUSL_IPCListManage_t::GetGroupIpcSourceList(int groupId, const MIO_JSON* filter,
                                                MIO_JSON* reply_array) {
  // An unknown group gives 0, which the caller cannot tell from a group without matches.
  BUSL_GroupManage_t* g = pGroupListMgmt ? pGroupListMgmt->SearchGroupByGroupId(groupId) : nullptr;
  if (!g) {
    LOG_ERROR("pzode is null, not found ipc group(%d)", groupId);
    return 0;
  }
  std::vector<ipcSource_t*> order;
  for (auto it = g->p_GroupMembersHead.rbegin(); it != g->p_GroupMembersHead.rend(); ++it)
    order.push_back(it->source);
  return PageSources(order, filter, reply_array);
}

int BUSL_IPCListManage_t::GetChannelList(int sourceId, MIO_JSON* reply_array) {
  MIO_ReadGuard guard(rwlock_);
  ipcSource_t* src = FindSource(sourceId);
  if (!src || !reply_array) return -1;
  for (channel_info_t* ch : src->channels)
    MIO_JSON_AddItemToArray(reply_array, ch->channelData->DataToJson().release());
  return 0;
}

int BUSL_IPCListManage_t::GetChannelDetailInfo(int sourceId, int channelId, MIO_JSON* reply_array) {
  MIO_ReadGuard guard(rwlock_);
  channel_info_t* ch = FindChannel(channelId);
  // The channel is found by its own id, then its source must be the one asked for, so a wrong pair
  // counts as not found.
  if (!ch || ch->p_source->sourceId != sourceId || !reply_array) {
    LOG_ERROR("pchannel is not found");
    return -1;
  }
  const DAT_DataClass* sd = ch->p_source->sourceData.get();
  MIO_JSON* obj = ch->channelData->DataToJson().release();
  SetText(obj, "sourceName", Str(sd, "sourceName").c_str());
  SetNumber(obj, "decodeCapacity", sd->GetInt("decodeCapacity", kIPCNone));
  MIO_JSON* list = MIO_JSON_CreateArray();
  for (codeStream_t* st : ch->streams) {
    MIO_JSON* s = st->streamData->DataToJson().release();
    // Only the reply's tree loses the detail, and the stream's record keeps it.
    MIO_JSON_DeleteItemFromObject(s, "decodeDetail");
    MIO_JSON* res = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(res, "width", MIO_JSON_CreateNumber(st->sourceRes.width));
    MIO_JSON_AddItemToObject(res, "height", MIO_JSON_CreateNumber(st->sourceRes.height));
    MIO_JSON_AddItemToObject(res, "framerate", MIO_JSON_CreateNumber(st->sourceRes.refresh));
    MIO_JSON_AddItemToObject(s, "resolution", res);
    MIO_JSON_AddItemToObject(s, "layerCount", MIO_JSON_CreateNumber(st->layerCount));
    MIO_JSON_AddItemToArray(list, s);
  }
  // Any streamList from the channel's own data is removed first, or the key would appear twice.
  MIO_JSON_DeleteItemFromObject(obj, "streamList");
  MIO_JSON_AddItemToObject(obj, "streamList", list);
  MIO_JSON_AddItemToArray(reply_array, obj);
  return 0;
}

int BUSL_IPCListManage_t::GetIPCSlotSourceCnt(int slotId, MIO_JSON* reply_obj) {
  MIO_ReadGuard guard(rwlock_);
  if (!reply_obj) return -1;
  MIO_JSON* list = MIO_JSON_CreateArray();
  int count = 0;
  for (auto& src : p_SourceHead) {
    const DAT_DataClass* sd = src->sourceData.get();
    // Passing kIPCNone as slotId counts every source, so this call cannot ask for just the sources
    // without a slot.
    if (slotId != kIPCNone && sd->GetInt("slotId", kIPCNone) != slotId) continue;
    MIO_JSON* o = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(o, "sourceId", MIO_JSON_CreateNumber(src->sourceId));
    MIO_JSON_AddItemToObject(o, "channelCount", MIO_JSON_CreateNumber(sd->GetInt("channelCount", 0)));
    MIO_JSON_AddItemToArray(list, o);
    ++count;
  }
  MIO_JSON_AddItemToObject(reply_obj, "sourceCount", MIO_JSON_CreateNumber(count));
  MIO_JSON_AddItemToObject(reply_obj, "sourceList", list);
  return 0;
}

MIO_JSONPtr BUSL_IPCListManage_t::GetIpcSourceDetail(int sourceId) {
  ipcSource_t* src = FindSource(sourceId);
  if (!src) return nullptr;
  // Reads the saved file and not the record in memory, so a change that failed to save does not
  // show, apart from the name set below. An unknown source or an unreadable file gives null. The
  // caller must hold the lock, as none is taken here.
  MIO_JSONPtr obj(MIO_JSON_FromFile(src->fileName.c_str()));
  if (!obj || !cJSON_IsObject(obj.get())) return nullptr;
  SetText(obj.get(), "sourceName", Str(src->sourceData.get(), "sourceName").c_str());
  for (channel_info_t* ch : src->channels) {
    // The protocol shown is that of the first stream in the first channel that has any. If no
    // channel has a stream, whatever the file holds stays.
    if (ch->streams.empty()) continue;
    MIO_JSON_DeleteItemFromObject(obj.get(), "protocol");
    MIO_JSON_AddItemToObject(obj.get(), "protocol", OwnProtocol(ch->streams.front()).release());
    break;
  }
  return obj;
}

MIO_JSONPtr BUSL_IPCListManage_t::GetStreamDetail(int streamId) {
  codeStream_t* st = FindStream(streamId);
  if (!st) return nullptr;
  MIO_JSONPtr obj = st->streamData->DataToJson();
  SetText(obj.get(), "channelName", Str(st->p_channel->channelData.get(), "channelName").c_str());
  SetText(obj.get(), "sourceName", Str(st->p_source->sourceData.get(), "sourceName").c_str());
  // Taken from the linked channel, not from the stream's stored data.
  SetNumber(obj.get(), "channelId", st->p_channel->channelId);
  MIO_JSON_DeleteItemFromObject(obj.get(), "protocol");
  MIO_JSON_AddItemToObject(obj.get(), "protocol", OwnProtocol(st).release());
  // The stored decodeDetail is replaced only when a current status is available, otherwise it
  // stays in the reply.
  if (MIO_JSONPtr status = GetStreamDecodeStatus(st, false)) {
    MIO_JSON_DeleteItemFromObject(obj.get(), "decodeDetail");
    MIO_JSON_AddItemToObject(obj.get(), "decodeDetail", status.release());
  }
  int count = 0, hw = 0;
  const int slot = st->streamData->GetInt("slotId", kIPCNone);
  // Only a slot from 0 to kIPCSlotCount - 1 is asked for its details. Without card management, a
  // valid slot or an answer, both numbers stay 0, and the two keys are still in the reply.
  if (cards && slot >= 0 && slot < kIPCSlotCount) {
    if (MIO_JSONPtr d = cards->get_slot_decodedetail(slot)) {
      count = MIO_JSON_GetObjectItemInt(d.get(), "slotDecodeCount");
      hw = MIO_JSON_GetObjectItemInt(d.get(), "hardwareType");
    }
  }
  SetNumber(obj.get(), "slotDecodeCount", count);
  SetNumber(obj.get(), "hardwareType", hw);
  return obj;
}
