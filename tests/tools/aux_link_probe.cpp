// Drives the auxiliary-FPGA channels from the command line, for the black-box tests against
// the emulated chassis: one JSON request per input line, one "PROBE {json}" reply line each.
//
//   aux_link_probe --gbit HOST:PORT --spi HOST:PORT   channels over UDP test devices to these
//   aux_link_probe --factory HOST                     the daemon's own channels, UDP link
//                                                     selected, test host HOST
//
// Requests ({"op": ..., "link": "gbit" | "spi", ...}; numbers as JSON numbers, bytes as hex):
//   reg_write {addr, data}            -> {ret, ms}
//   reg_read {addr, len}              -> {ret, data, ms}
//   card_write {slot, group?, model?, flag?, addr, data, protocol?, head?: [addr, len]}
//                                     -> {ret, version, group, slot, ms}
//   card_read {slot, model?, flag?, addr, len, protocol?, cmd?, head?} -> {ret, version, data, ms}
//   card_write_nr {... as card_write, wait_us?} -> {ret, ms}
//   card_ack {handle, slot}           -> {ret}
//   groups {"7": [20, 22]}            -> {} (member lists of the slot groups)
//   errors {}                         -> {slots} (card-error slots reported so far; with
//                                        --factory as "aux-err" signals of the hub)
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_IODevice_dummy.h"
#include "MIO/MIO_SignalHub.h"
#include "platform/Platform.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Guards gErrors: the error callback appends from whichever thread reports the error, in factory
// mode the hub thread, while the request loop reads the list.
std::mutex gErrLock;
std::vector<int> gErrors;
// Guards gGroups, which a "groups" request replaces on the main thread while the slot provider may
// look up a group from a channel call.
std::mutex gGroupLock;
std::map<int, std::vector<uint8_t>> gGroups;

// Two digits make one byte, so "0aff" gives 0x0a, 0xff. A trailing single digit is dropped, and
// null (an absent field) gives an empty vector.
std::vector<uint8_t> FromHex(const char* s) {
  std::vector<uint8_t> out;
  if (s == nullptr) return out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
    unsigned v = 0;
    sscanf(s + i, "%2x", &v);
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Falls back to def when the key is absent or holds something other than a number; callers narrow
// the double to the field's type themselves.
double Num(const cJSON* o, const char* key, double def) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsNumber(v) ? v->valuedouble : def;
}
// The text belongs to the parsed request and is valid only while that request lives; null means
// absent or not a string.
const char* Str(const cJSON* o, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsString(v) ? v->valuestring : nullptr;
}

// Splits at the last colon, so "a:b:5000" gives host "a:b" and port 5000. Without a colon both
// outputs stay untouched.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port) {
  size_t c = text.rfind(':');
  if (c == std::string::npos) return false;
  *host = text.substr(0, c);
  *port = static_cast<uint16_t>(std::stoi(text.substr(c + 1)));
  return true;
}

// rw.parr_buff points into buf, so buf must not be resized once it is set and must outlive the
// channel call. Moving a Card keeps the vector's storage and thus the pointer; a copy would still
// point at the source's bytes.
struct Card {
  st_rw_subcard_t rw{};
  st_tlv_data_head_t head{};
  std::vector<uint8_t> buf;
};

Card CardFrom(const cJSON* req, bool read) {
  Card c;
  c.rw.e_protocol_type = static_cast<e_protocol_type_t>(Num(req, "protocol", 0));
  c.rw.n_modelid = static_cast<uint16_t>(Num(req, "model", 0x7B40));
  c.rw.n_group_id = static_cast<uint8_t>(Num(req, "group", 0));
  c.rw.n_slot_id = static_cast<uint8_t>(Num(req, "slot", 0));
  c.rw.n_flag = static_cast<uint8_t>(Num(req, "flag", Mode_MCU));
  c.rw.n_addr = static_cast<uint32_t>(Num(req, "addr", 0));
  if (read) {
    std::vector<uint8_t> cmd = FromHex(Str(req, "cmd"));
    size_t len = static_cast<size_t>(Num(req, "len", 0));
    // One buffer carries the command out and the read data back, so it takes the larger size: len
    // 4 with a 6-byte cmd allocates 6, with n_len 4 and n_read_cmd_datalen 6.
    c.buf.assign(std::max(len, cmd.size()), 0);
    std::copy(cmd.begin(), cmd.end(), c.buf.begin());
    c.rw.n_len = static_cast<uint16_t>(len);
    c.rw.n_read_cmd_datalen = static_cast<uint16_t>(cmd.size());
  } else {
    c.buf = FromHex(Str(req, "data"));
    c.rw.n_len = static_cast<uint16_t>(c.buf.size());
  }
  c.rw.parr_buff = c.buf.empty() ? nullptr : c.buf.data();
  const cJSON* head = cJSON_GetObjectItemCaseSensitive(req, "head");
  // Anything but a two-element array leaves the zero-initialised head, whose b_has_data_head is
  // false.
  if (cJSON_IsArray(head) && cJSON_GetArraySize(head) == 2) {
    c.head.b_has_data_head = true;
    c.head.n_addr = static_cast<uint32_t>(cJSON_GetArrayItem(head, 0)->valuedouble);
    c.head.n_len = static_cast<uint16_t>(cJSON_GetArrayItem(head, 1)->valuedouble);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering hands each reply to a reading pipe as soon as its newline is written; with full
  // buffering, a tester waiting for the answer before its next request would hang.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Plain pointers for lookup by link name: the --gbit and --spi channels belong to owned, the
  // factory ones are not freed here.
  std::map<std::string, MIO_AuxFPGAClass*> channels;
  std::vector<std::unique_ptr<MIO_IODevice_dummy>> devices;
  // Each channel keeps a raw pointer to its device. Being declared after devices, this vector is
  // also destroyed first on an early return.
  std::vector<std::unique_ptr<MIO_AuxFPGAClassPrivate>> owned;
  auto onError = [](int slot) {
    std::lock_guard<std::mutex> g(gErrLock);
    gErrors.push_back(slot);
  };
  // The daemon's channels report card errors on the hub: listen there as the device manager does.
  qv_sigslot_init();
  QVThreadContextPtr hubContext = qv_thread_context_new();
  std::thread hubThread;
  // Options are read in pairs of name and value; a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--factory") {
      // The listener is registered before its thread runs and before the channels are fetched, so
      // early errors are not missed. The slot number travels in the pointer value itself, which is
      // never dereferenced.
      qv_sigslot_listen(hubContext.get(), "aux-err", [&onError](void* data) {
        onError(static_cast<int>(reinterpret_cast<intptr_t>(data)));
      });
      hubThread = std::thread([&] { qv_sigslot_run(hubContext.get()); });
      platform::Settings s;
      s.auxLink = "udp";
      s.auxTestHost = argv[i + 1];
      // Applied before the channels are fetched, so the UDP link and test host are already
      // selected by then.
      platform::Configure(s);
      channels["spi"] = MIO_GetAuxFPGAClassInstance("spi");
      channels["gbit"] = MIO_GetAuxFPGAClassInstance("gbit");
    } else if (opt == "--gbit" || opt == "--spi") {
      std::string host;
      uint16_t port = 0;
      if (!ParseHostPort(argv[i + 1], &host, &port)) return 2;
      auto dev = MIO_IODevice_dummy::createInstance(host, port);
      if (!dev) return 2;
      // Dropping the two dashes turns "--gbit" into "gbit", the name requests give in "link".
      std::string name = opt.substr(2);
      owned.push_back(std::make_unique<MIO_AuxFPGAClassPrivate>(name, dev.get(), onError));
      channels[name] = owned.back().get();
      // Moving the unique_ptr leaves the device where it is, so the pointer given to the channel
      // stays valid.
      devices.push_back(std::move(dev));
    }
  }
  MIO_SetGroupSlotsProvider([](uint8_t group) {
    std::lock_guard<std::mutex> g(gGroupLock);
    auto it = gGroups.find(group);
    // Returns a copy made under the lock, so a later "groups" request cannot change a list in use;
    // an unknown group has no members.
    return it != gGroups.end() ? it->second : std::vector<uint8_t>{};
  });
  // Printed once channels and provider are set up, so a tester can wait for it before sending
  // requests.
  printf("PROBE {\"ready\": true}\n");

  std::string line;
  while (std::getline(std::cin, line)) {
    // A line that is not JSON gives a null request; the lookups then find no op and the line still
    // gets its one reply.
    Json req(cJSON_Parse(line.c_str()), cJSON_Delete);
    Json out(cJSON_CreateObject(), cJSON_Delete);
    const char* op = Str(req.get(), "op");
    const char* link = Str(req.get(), "link");
    // A missing link means "gbit". Testing count first keeps operator[] from inserting a null
    // entry for an unknown name.
    MIO_AuxFPGAClass* ch = channels.count(link ? link : "gbit") ? channels[link ? link : "gbit"] : nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (op == nullptr) {
      cJSON_AddStringToObject(out.get(), "error", "no op");
    } else if (strcmp(op, "groups") == 0) {
      std::lock_guard<std::mutex> g(gGroupLock);
      // The request replaces the whole table: groups it does not name are gone. The "op" member is
      // skipped below because it is not an array.
      gGroups.clear();
      for (const cJSON* it = req->child; it; it = it->next) {
        if (!cJSON_IsArray(it) || it->string == nullptr) continue;
        std::vector<uint8_t> slots;
        for (const cJSON* s = it->child; s; s = s->next) slots.push_back(static_cast<uint8_t>(s->valuedouble));
        gGroups[atoi(it->string)] = slots;
      }
    } else if (strcmp(op, "errors") == 0) {
      std::lock_guard<std::mutex> g(gErrLock);
      cJSON* arr = cJSON_AddArrayToObject(out.get(), "slots");
      // The list is not cleared, so each reply repeats the earlier slots.
      for (int s : gErrors) cJSON_AddItemToArray(arr, cJSON_CreateNumber(s));
    } else if (strcmp(op, "card_ack") == 0) {
      cJSON_AddNumberToObject(out.get(), "ret",
                              BUSL_AuxGetSubCardAck(static_cast<int>(Num(req.get(), "handle", 0)),
                                                    static_cast<int>(Num(req.get(), "slot", 0))));
    } else if (ch == nullptr) {
      // The operations tested above this point need no channel and work with any link name; those
      // below all use ch.
      cJSON_AddStringToObject(out.get(), "error", "no such link");
    } else if (strcmp(op, "reg_write") == 0) {
      std::vector<uint8_t> data = FromHex(Str(req.get(), "data"));
      int ret = ch->WriteToBackBoard(static_cast<uint32_t>(Num(req.get(), "addr", 0)), data.data(),
                                     static_cast<uint16_t>(data.size()));
      cJSON_AddNumberToObject(out.get(), "ret", ret);
    } else if (strcmp(op, "reg_read") == 0) {
      // The 0xEE fill shows which bytes the read left unwritten, as data is returned whatever ret
      // says.
      std::vector<uint8_t> data(static_cast<size_t>(Num(req.get(), "len", 0)), 0xEE);
      int ret = ch->ReadFromBackBoard(static_cast<uint32_t>(Num(req.get(), "addr", 0)), data.data(),
                                      static_cast<uint16_t>(data.size()));
      cJSON_AddNumberToObject(out.get(), "ret", ret);
      cJSON_AddStringToObject(out.get(), "data", ToHex(data.data(), data.size()).c_str());
    } else if (strcmp(op, "card_write") == 0 || strcmp(op, "card_write_nr") == 0) {
      Card c = CardFrom(req.get(), false);
      if (strcmp(op, "card_write") == 0) {
        st_ack_t ack = ch->WriteToSubCard(&c.rw, &c.head);
        cJSON_AddNumberToObject(out.get(), "ret", ack.n_ack);
        cJSON_AddNumberToObject(out.get(), "version", ack.e_protocol_type);
      } else {
        int ret = ch->WriteToSubCardWithoutResponseWait(
            &c.rw, &c.head, static_cast<uint32_t>(Num(req.get(), "wait_us", 1000)));
        cJSON_AddNumberToObject(out.get(), "ret", ret);
      }
      // Taken from the structure after the call rather than from the request, so a change made by
      // the channel would show.
      cJSON_AddNumberToObject(out.get(), "group", c.rw.n_group_id);
      cJSON_AddNumberToObject(out.get(), "slot", c.rw.n_slot_id);
    } else if (strcmp(op, "card_read") == 0) {
      Card c = CardFrom(req.get(), true);
      st_ack_t ack = ch->ReadFromSubCard(&c.rw, &c.head);
      cJSON_AddNumberToObject(out.get(), "ret", ack.n_ack);
      cJSON_AddNumberToObject(out.get(), "version", ack.e_protocol_type);
      // Prints n_len bytes only, leaving out the rest of a buffer that a longer command enlarged.
      cJSON_AddStringToObject(out.get(), "data", ToHex(c.buf.data(), c.rw.n_len).c_str());
    } else {
      cJSON_AddStringToObject(out.get(), "error", "unknown op");
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cJSON_AddNumberToObject(out.get(), "ms", ms);
    char* text = cJSON_PrintUnformatted(out.get());
    printf("PROBE %s\n", text);
    cJSON_free(text);
  }
  // The channels own threads reading the devices: stop them before the devices go.
  owned.clear();
  // Stopping the context lets qv_sigslot_run return; joining first would wait forever. Without
  // --factory there is no thread to join.
  qv_thread_context_stop(hubContext.get());
  if (hubThread.joinable()) hubThread.join();
  return 0;
}
