// Output manager: the 80 outputs of the output cards, their records and timing.
//
// Output o lives on slot o / 4 x 2 + 20, card channel o mod 4; its record is
// <path>output<o>.json (template ./node/output.json).
//
// Locks: each output has its own writer-preferring lock (PermitRead/PermitWrite/PermitRelease
// with the output id). It guards that output's OutputData entry and record. The update
// operations take it themselves; the single card writers (SetOutputTiming, Func_SetOutputColor,
// ...) take none, their callers hold it. Lock order: screen list, screen, output. A timing change
// deletes the screen holding the output before it takes the output's lock, so it never waits
// for the screen list while holding an output.
//
// Threads: CreateOutput runs on the device manager's threads (slot poll, interface online), the
// updates on protocol threads and the sending-card manager, PermitRead/Release and the getters
// anywhere. IsCreate is also cleared by the device manager directly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "BUSL/input/BUSL_EdidFile.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_VideoTiming.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_ScreenListManage;

struct CropData {
  uint8_t crop_en = 0;
  int crop_x = 0, crop_y = 0, crop_width = 1920, crop_height = 1080;
};

// A test pattern as a client sets it: the stored mode (group in the high byte, index in the
// low byte), brightness, grid and speed steps.
struct preset_test_pattern_t {
  uint16_t mode = 0xFFFF;
  uint8_t bright = 0, grid = 0, speed = 0;
};

// The card's mode of a stored test-pattern mode; 0x200 (no pattern) for groups and indexes
// the cards do not have.
uint16_t output_test_mode_convert(uint16_t mode);

// The cards' colour-format byte of a colour space and sample rate: 0/0 -> 0, 1/0 -> 1,
// 1/1 -> 2; -1 for a pair the cards do not have.
int OutputColorSample(int colorSpace, int sampleRate);

// Where the EDID of output o is exported: EDID_Export_output<slot + 1>_<channel + 1>.dat in /tmp.
std::string OutputEdidExportPath(uint8_t o);

struct BUSL_OutputData {
  std::atomic<uint8_t> IsCreate{0};
  uint8_t outputID = 0;
  uint8_t refVS_sta = 0, refVS_value = 0;
  std::unique_ptr<DAT_DataClass> output;
  vedio_timing_t timing{};
  CropData crop;
  MIO_RwLock rwlock;
};

// Pauses of a timing change; tests shorten them.
struct BUSL_OutputTiming {
  int darkMs = 200;   // output switched off while the new timing settles
  int strobeMs = 1;   // between the two bytes of the timing-update strobe
};

class BUSL_OutputManage {
 public:
  std::string path;
  std::array<BUSL_OutputData, kOutputCount> OutputData;

  // Handed by the root: the card access, and the screen list a timing change deletes a screen
  // of (set once the root has made it; protocol threads may read it before).
  BUSL_CardAccess chassis;
  std::atomic<BUSL_ScreenListManage*> screens{nullptr};
  BUSL_OutputTiming pauses;

  // Copies path; every output not created, with a record on the template and its lock.
  void Init(const std::string& dataPath);
  void Dispose();
  // Reads every output's file and, for output cards with a known interface type, sends it all.
  void Load();
  // Every output back to not created, records re-read from the template.
  void Clear();
  // Brings an output up when its card interface comes online; 0 for an id >= 80 or without a
  // device manager, else 1.
  int CreateOutput(uint8_t outputID);
  int SetOutputALL(uint8_t o);
  // Timing change from a client or the sending-card manager: deletes the screen that shows the
  // output, applies and saves the timing. 1 (also when the output is not created: nothing
  // done); 0 for an id >= 80, a timing the record refuses (nothing done) or one the card
  // refuses (the file keeps it).
  int UpdataOutputTiming(const MIO_JSON* pJson, uint8_t outputID);
  // Picture updates of a created output: merge, send, save. 1; 0 for a bad id, no JSON, an
  // output not created or values the record (or, for the general settings, the cards' colour
  // formats) refuse, all with nothing changed, and when the card refuses (the file keeps it).
  int UpdataOutputGeneral(const MIO_JSON* pJson, uint8_t o);
  int UpdataOutputImageQuality(const MIO_JSON* pJson, uint8_t o);
  int UpdataOutputGamma(const MIO_JSON* pJson, uint8_t o);
  // The crop of a created output from {"crop": {...}}: stored, saved, then the screen showing
  // the output is cleared (after the output's lock is released). 1, or 0 for a bad id, no JSON
  // or an output not created. Nothing goes to the card: the screens apply the crop.
  int SetOutputCrop(uint8_t OutputId, const MIO_JSON* pJson);
  // Stores the pattern in the record (not saved) and sends it; on a slot-id error the cards'
  // slot ids are allotted again and it is sent once more. The card's acknowledge, 16 for a bad
  // id or an output not created.
  uint8_t SetTestInfo(uint8_t o, const preset_test_pattern_t* pattern);
  // Reads the 256 EDID bytes the card sees on the output and writes them as a dump file, whose
  // path goes into edid_file->name (data and hash stay empty). 1; 0 for a bad id, an output
  // not created, a failed card read or a file that cannot be written (no file is left then).
  int GetOuputReadEDID(uint8_t o, EDID_File_Info* edid_file);
  // The default timing of the output's card model into timing and the record (not saved).
  void ResetTimingData(uint8_t o);
  // The record's "timing" keys only (not sent, not saved): 0; -1 bad id or timing, -2 not
  // created.
  int set_output_timing(uint8_t n_output_id, const vedio_timing_t* timing);
  // One byte enable to the card's MCU; the card's acknowledge, 16 for a bad or absent output.
  uint8_t Func_SetFixedPosition(uint8_t o, uint8_t enable);
  uint8_t Func_SetFixedPositionUnlock(uint8_t o, uint8_t enable);

  void PermitRead(uint8_t o);
  void PermitWrite(uint8_t o);
  void PermitRelease(uint8_t o);
  uint8_t GetOutputIsCreate(uint8_t o);
  void SetOutputIsCreate(uint8_t o, uint8_t status);
  int GetOutputHV(uint8_t o, uint16_t* h, uint16_t* v);
  int GetOutputCrop(uint8_t o, CropData* crop);

  // Single writers (caller holds the output's lock): the card's acknowledge, 16 for a bad id or
  // an output not created, 7 when the slot holds no output card.
  uint8_t SetOutputTiming(uint8_t o, const vedio_timing_t* timing);
  uint8_t Func_SetIntfTimming(uint8_t slot_id, uint8_t intf_id, const vedio_timing_t* timing);
  uint8_t Func_SetImageInfo(uint8_t o);
  uint8_t Func_SetOutputColor(uint8_t o);
  uint8_t Func_SetOutputGamma(uint8_t o);
  uint8_t SetOutputPassiveColor(uint8_t o);
  // The record's "testPattern" to the card's FPGA; 16 for a bad id or an output not created, 7
  // when the slot holds no output card.
  uint8_t Func_SetTestpattern(uint8_t o);
  // 256 bytes from the card's MCU into data; the card's acknowledge, 16 for a bad id.
  uint8_t ReadOutputEDID(uint8_t o, uint8_t* data);
  // The timing-update strobe: 0, then 1 << (channel + 4).
  void OutputTimingUpdataFlag(uint8_t o);
  // File -> timing of a created output.
  void SyncTimingData(uint8_t o);
  // Picture settings back to their defaults (not saved).
  void ResetOutputInterfaceParamData(uint8_t o);

 private:
  bool Valid(uint8_t o) const { return o < kOutputCount; }
  int Write(uint8_t o, int func, en_communication_Flag flag, e_protocol_type_t proto,
            uint8_t* data, uint32_t len);
  pro_subcard_t Request(uint8_t o, int func, en_communication_Flag flag, e_protocol_type_t proto,
                        uint8_t* data, uint32_t len) const;
  void WriteTimingKeys(uint8_t o, const vedio_timing_t& t);
  void CopyResolution(uint8_t o);
  std::string FileOf(uint8_t o) const;
};

std::unique_ptr<BUSL_OutputManage> BUSL_CreateOutputManageStruct();

// 1 when the id is 0..79 and the output exists in outputs; 0 for 255, and with
// "Output is invalid [%d]" logged for ids above 79, outputs not created or no output manager.
int IsOutputValid(const BUSL_OutputManage* outputs, int output_id);
