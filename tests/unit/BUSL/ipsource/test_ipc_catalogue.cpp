// The IP source catalogue: sources, channels and streams created, listed, changed, deleted,
// their private files and their reload after a restart, and refusals that leave nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "BUSL/ipsource/BUSL_IPCGroupManage.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "support/FakeIPCCard.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

using fake::Json;

int Mode(const std::string& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

size_t Entries(const std::string& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

std::string Url(codeStream_t* s) {
  char url[128] = {};
  s->streamData->GetObject3String("protocol", "rtsp", "rtspUrl", url, sizeof(url));
  return url;
}

class Catalogue : public fake::IPCFixture {};

TEST_F(Catalogue, CreatedTreeIsPrivateAndComesBackAfterRestart) {
  test_support::LogCapture log;
  const int sid = StreamSource();
  ipcSource_t* src = list->FindSource(0);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->sourceData->GetInt("channelCount", 0), 1);
  codeStream_t* st = list->FindStream(sid);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->p_source, src);
  const std::string streamFile = st->fileName;
  // Every folder and file of the tree is the daemon's user's alone: logins are inside.
  EXPECT_EQ(Mode("./data/IPC"), 0700);
  for (const auto& e : fs::recursive_directory_iterator("./data/IPC")) {
    if (e.path().filename().string()[0] == '.') continue;
    EXPECT_EQ(Mode(e.path().string()), e.is_directory() ? 0700 : 0600) << e.path();
  }
  EXPECT_NE(fake::InstallDir::Read(streamFile).find("s3cr%t"), std::string::npos);
  // No log line carries the password or the URL with its user part.
  EXPECT_EQ(log.Text().find("s3cr%t"), std::string::npos);
  EXPECT_EQ(log.Text().find("admin:"), std::string::npos);

  Start();
  ipcSource_t* again = list->FindSource(0);
  ASSERT_NE(again, nullptr);
  char name[65] = {};
  again->sourceData->GetString("sourceName", name, sizeof(name));
  EXPECT_STREQ(name, "Gate cam é 1");
  codeStream_t* back = list->FindStream(sid);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Url(back), "rtsp://admin:s3cr%t@10.0.0.5:554/live/1");
  EXPECT_EQ(back->p_channel->p_source, again);
  // The loaded ids are taken: a new source does not reuse them.
  StreamSource();
  EXPECT_NE(list->FindSource(1), nullptr);
  EXPECT_EQ(list->p_StreamHead.size(), 2u);
  EXPECT_NE(list->p_StreamHead.back()->streamId, sid);
}

TEST_F(Catalogue, ExplicitIdTakenIsRefusedAndAutomaticIdsAvoidIt) {
  ASSERT_EQ(Create(R"({"sourceId":7,"sourceName":"a"})"), 0);
  const size_t files = Entries("./data/IPC/Source");
  EXPECT_EQ(Create(R"({"sourceId":7,"sourceName":"b"})"), -1);
  EXPECT_EQ(Entries("./data/IPC/Source"), files);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Create(R"({"sourceName":"n"})"), 0);
  EXPECT_EQ(list->p_SourceHead.size(), 9u);
  EXPECT_NE(list->FindSource(8), nullptr);  // 0..6 then 8: 7 was skipped
}

// Requests that must be refused whole: nothing written, no id taken.
TEST_F(Catalogue, RefusedRequestsLeaveNothingBehind) {
  const std::string longUrl = "rtsp://10.0.0.5/" + std::string(90, 'a');  // 106 characters
  struct Case {
    const char* what;
    std::string body;
    int rc;
  } cases[] = {
      {"channel with id", R"({"channelList":[{"channelId":3,"streamList":[]}]})", -1},
      {"stream with id", R"({"channelList":[{"streamList":[{"streamId":4}]}]})", -1},
      {"channel without streams", R"({"channelList":[{"channelName":"x"}]})", -1},
      {"URL over 100", R"({"channelList":[{"streamList":[{"protocol":{"type":1,"rtsp":{"rtspUrl":")" + longUrl + R"("}}}]}]})", -4},
      {"URL without scheme", R"({"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspUrl":"10.0.0.5/live"}}}]}]})", -4},
      {"URL with blank", R"({"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspUrl":"rtsp://a b/x"}}}]}]})", -4},
      {"port 0", R"({"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspPort":0}}}]}]})", -4},
      {"port 65536", R"({"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspPort":65536}}}]}]})", -4},
      {"octet 300", R"({"ip":"10.0.0.300"})", -4},
      {"host with user part", R"({"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspIp":"u:p@10.0.0.5"}}}]}]})", -4},
      {"host with path", R"({"ip":"10.0.0.5/x"})", -4},
      {"name as number", R"({"sourceName":5})", -5},
      {"source id out of range", R"({"sourceId":65535})", -4},
      {"protocol type 7", R"({"channelList":[{"streamList":[{"protocol":{"type":7}}]}]})", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Create(c.body), c.rc);
    EXPECT_TRUE(list->p_SourceHead.empty());
    EXPECT_TRUE(list->p_ChannelHead.empty());
    EXPECT_TRUE(list->p_StreamHead.empty());
    EXPECT_EQ(Entries("./data/IPC/Source"), 0u);
  }
  // The first id is still free after all of them.
  ASSERT_EQ(Create(R"({"sourceName":"ok"})"), 0);
  EXPECT_NE(list->FindSource(0), nullptr);
}

TEST_F(Catalogue, ChannelLimitAndClear) {
  std::string channels;
  for (int i = 0; i < 512; ++i) channels += std::string(i ? "," : "") + R"({"streamList":[]})";
  ASSERT_EQ(Create(R"({"sourceName":"nvr","channelList":[)" + channels + "]}"), 0);
  EXPECT_EQ(list->FindSource(0)->sourceData->GetInt("channelCount", 0), 512);
  MIO_JSONPtr more = Json(R"({"sourceId":0,"channelList":[{"streamList":[]}]})");
  MIO_JSONPtr r(MIO_JSON_CreateArray());
  EXPECT_EQ(list->AppendIPCChannel(more.get(), r.get()), -3);
  EXPECT_EQ(list->p_ChannelHead.size(), 512u);
  EXPECT_EQ(list->ClearIPCChannel(0), 0);
  EXPECT_EQ(list->FindSource(0)->sourceData->GetInt("channelCount", -1), 0);
  EXPECT_TRUE(list->p_ChannelHead.empty());
  EXPECT_FALSE(fs::exists("./data/IPC/Source/source0/channel0"));
}

TEST_F(Catalogue, DeletesFreeIdsFilesAndLayers) {
  const int sid = StreamSource();
  const std::string dir = list->FindStream(sid)->p_channel->path;
  const int cid = list->FindStream(sid)->p_channel->channelId;
  EXPECT_EQ(list->DeleteIPCChannel(0, 99), -1);
  EXPECT_EQ(list->DeleteIPCChannel(0, cid), 0);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list->FindStream(sid), nullptr);
  EXPECT_EQ(list->FindSource(0)->sourceData->GetInt("channelCount", -1), 0);
  EXPECT_NE(std::find(screens.calls.begin(), screens.calls.end(), "idle 3 " + std::to_string(sid) + " 255"),
            screens.calls.end());
  EXPECT_EQ(list->DeleteIPCSource(0), 0);
  EXPECT_EQ(list->DeleteIPCSource(0), -1);
  EXPECT_FALSE(fs::exists("./data/IPC/Source/source0"));
  EXPECT_EQ(list->sourceIdArray[0], 0);
}

TEST_F(Catalogue, PagingCountsFromTheNewestSource) {
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(Create(R"({"sourceName":"cam )" + std::to_string(i) + R"( Ärger","ip":"10.1.0.)" + std::to_string(i) + "\"}"), 0);
  MIO_JSONPtr page(MIO_JSON_CreateArray());
  MIO_JSONPtr f = Json(R"({"seqPageIndex":1,"seqPageSize":10})");
  EXPECT_EQ(list->GetIpcSourceList(f.get(), page.get()), 25);
  ASSERT_EQ(MIO_JSON_GetArraySize(page.get()), 10);
  // 11th newest is source 14, the 20th is source 5.
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(page.get(), 0), "sourceId"), 14);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(page.get(), 9), "sourceId"), 5);

  struct Case {
    const char* filter;
    int matches;
  } cases[] = {
      {R"({"seqPageIndex":0,"seqPageSize":5,"name":"cam 1"})", 11},        // 1, 10..19
      {R"({"seqPageIndex":0,"seqPageSize":5,"sourceName":"Ärger"})", 25},
      {R"({"seqPageIndex":0,"seqPageSize":5,"ip":"10.1.0.2"})", 6},        // 2, 20..24
      {R"({"seqPageIndex":0,"seqPageSize":5,"decodeCapacity":2})", 0},
      {R"({"seqPageIndex":0,"seqPageSize":5,"name":""})", 25},
      {R"({"seqPageSize":5})", 0},
      {R"({"seqPageIndex":-1,"seqPageSize":5})", 0},
      {R"({"seqPageIndex":2147483647,"seqPageSize":2147483647})", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    MIO_JSONPtr out(MIO_JSON_CreateArray());
    MIO_JSONPtr fj = Json(c.filter);
    EXPECT_EQ(list->GetIpcSourceList(fj.get(), out.get()), c.matches);
  }
}

TEST_F(Catalogue, RtspUpdateRebuildsHostAndPortAndDropsTheUserPart) {
  test_support::LogCapture log;
  const int sid = StreamSource();
  codeStream_t* st = list->FindStream(sid);
  const int cid = st->p_channel->channelId;
  MIO_JSONPtr up = Json(R"({"channelId":)" + std::to_string(cid) + R"(,"streamList":[{"streamId":)" +
                        std::to_string(sid) + R"(,"protocol":{"type":1,"rtsp":{"rtspIp":"10.0.0.9","rtspPort":8554}}}]})");
  EXPECT_EQ(list->UpdateIPCChannel(up.get()), 0);
  EXPECT_EQ(Url(st), "rtsp://10.0.0.9:8554/live/1");
  EXPECT_NE(fake::InstallDir::Read(st->fileName).find("rtsp://10.0.0.9:8554/live/1"), std::string::npos);

  // A host that makes the URL too long is refused and the stored one stays.
  const std::string host(60, 'h');
  MIO_JSONPtr longer = Json(R"({"sourceId":0,"protocol":{"type":1,"rtsp":{"rtspIp":")" + host + R"("}}})");
  list->FindStream(sid)->streamData->SetObject3String("protocol", "rtsp", "rtspUrl",
                                                      ("rtsp://x/" + std::string(50, 'p')).c_str());
  EXPECT_EQ(list->UpdateIPCSource(longer.get()), -4);
  EXPECT_EQ(Url(st), "rtsp://x/" + std::string(50, 'p'));
  EXPECT_EQ(log.Text().find("s3cr%t"), std::string::npos);

  // An unknown source or channel fails.
  MIO_JSONPtr none = Json(R"({"sourceId":9})");
  EXPECT_EQ(list->UpdateIPCSource(none.get()), -1);
  MIO_JSONPtr badPort = Json(R"({"sourceId":0,"protocol":{"rtsp":{"rtspPort":70000}}})");
  EXPECT_EQ(list->UpdateIPCSource(badPort.get()), -4);
}

TEST(IPCText, RebuildAndHostRules) {
  std::string out;
  EXPECT_EQ(BUSL_IPCRebuildRtspUrl("rtsp://10.0.0.5:554/live/1", "10.0.0.9", 8554, out), 0);
  EXPECT_EQ(out, "rtsp://10.0.0.9:8554/live/1");
  EXPECT_EQ(BUSL_IPCRebuildRtspUrl("rtsp://user:pw@10.0.0.5:554/live/1", "10.0.0.9", 554, out), 0);
  EXPECT_EQ(out, "rtsp://10.0.0.9:554/live/1");
  EXPECT_EQ(BUSL_IPCRebuildRtspUrl("rtsp://10.0.0.5", "cam.local", 554, out), 0);
  EXPECT_EQ(out, "rtsp://cam.local:554");
  EXPECT_EQ(BUSL_IPCRebuildRtspUrl("rtsp://a/b", "", 554, out), 1);
  for (const char* good : {"10.0.0.1", "cam-1.local", "255.255.255.255", "fe80::1"})
    EXPECT_TRUE(BUSL_IPCHostValid(good, false)) << good;
  for (const char* bad : {"", "10.0.0.256", "1.2.3", "a b", "a/b", "u@h", "10.0.0.1\n"})
    EXPECT_FALSE(BUSL_IPCHostValid(bad, false)) << bad;
}

TEST_F(Catalogue, LoadSkipsFoldersThatNameNoId) {
  StreamSource();
  fs::create_directories("./data/IPC/Source/sourceX");
  fs::create_directories("./data/IPC/Source/source99999");
  fs::create_directories("./data/IPC/Source/source-1");
  fs::create_directory_symlink(fs::absolute("./data/IPC/Source/source0"), "./data/IPC/Source/source5");
  Start();
  EXPECT_EQ(list->p_SourceHead.size(), 1u);
  EXPECT_EQ(list->p_StreamHead.size(), 1u);
}

TEST_F(Catalogue, DetailsCarryOwnProtocolAndNames) {
  const int sid = StreamSource();
  MIO_JSONPtr d = list->GetStreamDetail(sid);
  ASSERT_TRUE(d);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(d.get(), "sourceName"), "Gate cam é 1");
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(d.get(), "channelName"), "main");
  const MIO_JSON* proto = MIO_JSON_GetObjectItem(d.get(), "protocol");
  EXPECT_TRUE(MIO_JSON_GetObjectItem(proto, "rtsp"));
  EXPECT_FALSE(MIO_JSON_GetObjectItem(proto, "onvif"));
  EXPECT_FALSE(list->GetStreamDetail(sid + 1));
  MIO_JSONPtr src = list->GetIpcSourceDetail(0);
  ASSERT_TRUE(src);
  EXPECT_TRUE(MIO_JSON_GetObjectItem(MIO_JSON_GetObjectItem(src.get(), "protocol"), "rtsp"));
  MIO_JSONPtr detail(MIO_JSON_CreateArray());
  EXPECT_EQ(list->GetChannelDetailInfo(0, list->FindStream(sid)->p_channel->channelId, detail.get()), 0);
  const MIO_JSON* streams = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(detail.get(), 0), "streamList");
  ASSERT_EQ(MIO_JSON_GetArraySize(streams), 1);
  EXPECT_FALSE(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(streams, 0), "decodeDetail"));
  EXPECT_EQ(list->GetChannelDetailInfo(1, 0, detail.get()), -1);
}

}  // namespace
