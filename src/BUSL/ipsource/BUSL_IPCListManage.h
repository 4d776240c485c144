// IP source catalogue: the IP camera sources, their channels and streams (a three-level tree
// kept as flat lists whose records point to their parents), the montage templates and their
// crops, the source groups, and the decoders the streams hold on the decoding cards.
//
// Files: <path>Source/source<s>/source.json, .../channel<c>/channel.json,
// .../stream<t>/stream.json, <path>montage/template<id>/source.json (+ Crop/), <path>Group/.
// Every folder is 0700 and every file 0600: stream records carry camera logins.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease)
// guards every list, record, crop and group. UpdateIPCSource, UpdateIPCChannel, the deletes,
// GetChannelList, GetChannelDetailInfo and GetIPCSlotSourceCnt take it themselves; every other
// operation expects the caller to hold it (write for changes, read for queries). Order:
// catalogue, then screens, then the decoding-card lock.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BUSL/ipsource/BUSL_IPCSeams.h"
#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_GroupListManage_t;
class BUSL_IPCManage_t;

class BUSL_IPCListManage_t {
 public:
  BUSL_IPCListManage_t();
  ~BUSL_IPCListManage_t();
  BUSL_IPCListManage_t(const BUSL_IPCListManage_t&) = delete;
  BUSL_IPCListManage_t& operator=(const BUSL_IPCListManage_t&) = delete;

  std::string path;
  // In creation (or load) order; the newest at the back.
  std::list<std::unique_ptr<IPCTemplateSource_t>> p_TemplateHead;
  std::list<std::unique_ptr<ipcSource_t>> p_SourceHead;
  std::list<std::unique_ptr<codeStream_t>> p_StreamHead;
  std::list<std::unique_ptr<channel_info_t>> p_ChannelHead;
  std::unique_ptr<BUSL_GroupListManage_t> pGroupListMgmt;
  std::vector<uint8_t> sourceIdArray, channelIdArray, streamIdArray;  // 1 = id taken

  BUSL_IPCPeers peers;
  BUSL_IPCManage_t* cards = nullptr;  // the decoding-card manager (not owned)

  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

  // Keeps the path ("./data/IPC/"), creates the group tree on "<path>Group" and registers the
  // IP source command table.
  void Init(const std::string& dataPath);
  // Sources with their channels and streams, then templates, then groups.
  void Load();
  void Dispose();

  // ---- sources, channels, streams (0 ok, -1 missing or malformed, -3 no free id, -4 a value
  // refused) ----
  // Creates one source with its channels and streams; the whole request is checked before an
  // id is taken or a file written, so a refused request leaves nothing behind.
  int CreateIPCSource(MIO_JSON* json, MIO_JSON* reply_array);
  int AppendIPCChannel(MIO_JSON* json, MIO_JSON* reply_array);
  int UpdateIPCSource(const MIO_JSON* json);
  int UpdateIPCChannel(const MIO_JSON* json);
  int DeleteIPCSource(int sourceId);
  int DeleteIPCChannel(int sourceId, int channelId);
  int ClearIPCChannel(int sourceId);

  // The first record of list list_type whose key of kind id_type equals id, or nullptr.
  void* SearchSourceById(int list_type, int id_type, int id);
  // Every matching record, appended to out.
  void CollectAllSourcesById(int list_type, int id_type, int id, std::vector<void*>& out);
  ipcSource_t* FindSource(int id);
  channel_info_t* FindChannel(int id);
  codeStream_t* FindStream(int id);
  IPCTemplateSource_t* FindTemplate(int id);

  // ---- queries (caller holds the read lock unless said above) ----
  // Number of matches of the filter; the page's sources go to reply_array.
  int GetIpcSourceList(const MIO_JSON* filter, MIO_JSON* reply_array);
  int GetGroupIpcSourceList(int groupId, const MIO_JSON* filter, MIO_JSON* reply_array);
  int GetChannelList(int sourceId, MIO_JSON* reply_array);
  int GetChannelDetailInfo(int sourceId, int channelId, MIO_JSON* reply_array);
  int GetIPCSlotSourceCnt(int slotId, MIO_JSON* reply_obj);
  MIO_JSONPtr GetIpcSourceDetail(int sourceId);
  MIO_JSONPtr GetStreamDetail(int streamId);

  // ---- decoders (caller holds the catalogue lock, or a screen lock for the layer calls) ----
  int AddLayerGetSourceDecodeInfo(codeStream_t* stream);
  int MvrGetSourceDecodeInfo(codeStream_t* stream);
  int ReleaseSourceResources(int sourceType, codeStream_t* stream, IPCTemplateSource_t* tmpl,
                             int release_level);
  // A multiviewer window lets go of the stream (windowCount drops); the decoder goes back
  // only when no layer and no other window uses it. 0; -1 without a stream.
  int MvrReleaseSourceResources(codeStream_t* stream);
  // Play (2) or delete (3) message of the stream on montage output montageId; 0 when sent,
  // -1 when nothing could be sent.
  int SendConfigureEvent(codeStream_t* stream, int montageId, int type, int release_level);
  // Releases the stream's decode on montage m: delete message, decoder freed, status 255.
  void ReleaseStreamDecode(codeStream_t* stream, int montageId, int release_level);
  // A decoding card's decoders of oldMode all go (mode change or card gone).
  void ReleaseCardDecoders(int slot, int oldMode);
  // A stream record of decoders given back by a card's load: decode status 254, saved.
  void RestoreStreamDecode(codeStream_t* stream);

  // ---- card events and status ----
  int ipcEventProcess(int slot);
  // The status JSON the card gave (also stored), or nullptr.
  MIO_JSONPtr GetStreamDecodeStatus(codeStream_t* stream, bool report);
  void UpdateDecodeStatus(codeStream_t* stream, int status, bool report);

  // ---- montage templates ----
  int CreateTemplateSource(MIO_JSON* json, int* templateId);
  int DeletetemplateSource(int templateId, int l_level);
  int ApplyTemplateSource(int slotId, int montageId, int templateId);
  int delete_templates_by_slot(int slot);
  int ApplyTemplateSourceDecodeInfo(IPCTemplateSource_t* tmpl);
  MIO_JSONPtr GetSlotMontageSource(int slot, int montage);
  MIO_JSONPtr GetTemplateDetail(int templateId);
  // The template in use on a chassis input, or nullptr.
  IPCTemplateSource_t* TemplateInUseOnInput(int inputId);
  void ReleaseTemplateStreams(IPCTemplateSource_t* tmpl);
  void RemoveStreamFromTemplates(codeStream_t* stream);
  int UpdateUsedStatus(IPCTemplateSource_t* tmpl, int used);

  // ---- crops of templates ----
  int CreateCropSource(MIO_JSON* json);
  int UpdateCropSourceGeneral(MIO_JSON* json);
  int RemoveCropSource(int sourceType, int sourceId, int cropId);
  int GetSourceCropDisplaySize(int sourceType, int sourceId, int cropId, size_pos_info_t* out);

  // Saves a stream's record (private file).
  bool SaveStream(codeStream_t* stream);

 private:
  friend struct BUSL_IPCListAccess;
  int CheckSourceRequest(const MIO_JSON* json, bool needChannels);
  int CheckChannelRequest(const MIO_JSON* json);
  int CheckStreamRequest(const MIO_JSON* json);
  int TakeId(std::vector<uint8_t>& map, int wanted);
  ipcSource_t* NewSource(int id);
  channel_info_t* NewChannel(ipcSource_t* src, int id);
  codeStream_t* NewStream(channel_info_t* ch, int id);
  int CreateChannel(ipcSource_t* src, MIO_JSON* json, MIO_JSON* reply);
  void DeleteStream(codeStream_t* stream);
  void DeleteChannelRecord(channel_info_t* ch);
  int UpdateStreamProtocol(codeStream_t* stream, const MIO_JSON* json);
  // The rebuilt RTSP URL a protocol change gives: 0 (url set), 1 nothing to rebuild, -4 too long.
  int PlanStreamUrl(const codeStream_t* stream, const MIO_JSON* protocol, std::string& url) const;
  void LoadSources();
  void LoadTemplates();
  IPCTemplateSource_t* LoadTemplate(const std::string& dir, int id);
  int PageSources(const std::vector<ipcSource_t*>& newestFirst, const MIO_JSON* filter,
                  MIO_JSON* reply_array);
  void RemoveTemplateRecord(IPCTemplateSource_t* tmpl);

  std::unordered_map<int, std::list<std::unique_ptr<ipcSource_t>>::iterator> sourceIndex_;
  std::unordered_map<int, std::list<std::unique_ptr<channel_info_t>>::iterator> channelIndex_;
  std::unordered_map<int, std::list<std::unique_ptr<codeStream_t>>::iterator> streamIndex_;
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_IPCListManage_t> BUSL_CreateIPCListManageStruct();
