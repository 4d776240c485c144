// Output interface of a screen: which output (card slot and channel) shows which rectangle of
// the screen canvas, kept in <screen>/Interface/OutInterface<k>.json.
//
// Locks: none of its own. The screen's write lock covers every change (output-mode change) and
// the screen's Init loads the records before the screen is shared; searches run under the
// screen's read or write lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

class BUSL_InterfaceListManage;

inline constexpr int kInterfaceIdMax = 79;
inline constexpr int kModelIdNoCard = 0x7501;

class BUSL_InterfaceManage {
 public:
  int outputId = 255;  // 0..79, 255 = bound to no output
  int x = 0, y = 0;    // top-left corner on the screen canvas
  int cropx = 0, cropy = 0;
  int width = 0, height = 0;
  int slotId = 255;    // 20 + 2 x (outputId / 4); 255 when unbound
  int slotposId = 0;   // outputId mod 4; 0 when unbound
  int interface_type = 0;
  int model_id = kModelIdNoCard;
  int interfaceId = 0;  // k of the file name
  std::string path;     // the screen's interface folder, ending in '/'
  std::unique_ptr<DAT_DataClass> InterfaceData;
  BUSL_InterfaceListManage* pFatherInterfaceList = nullptr;

  // Opens <folder>OutInterface<k>.json (created from the template when missing) and binds the
  // record to its card; an interface whose card model changed while its output is valid is
  // released (output 255, saved).
  void Init(const std::string& folder, int k, BUSL_InterfaceListManage* list);
  void Dispose();
  // Fills the record from a client's interface entry, binds it to its card, recomputes the
  // screen's size and saves the file.
  void UpdateInterface(const MIO_JSON* entry);
  // One request to the interface's card channel; the card's acknowledge.
  uint8_t WriteInterfaceParam(int code, uint16_t length, uint8_t* data);
  // Screen size and origin = bounding box of all the list's interfaces, saved in
  // screenOutMode.json; 1 done or nothing to do, 0 failed.
  int UpdataScreenSize();

  // The file of this record.
  std::string FileName() const;

 private:
  void Bind(bool fromClient);
};

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct();

// "OutInterface<k>.json" with k a canonical decimal 0..79: k; else -1.
int ParseInterfaceFileName(const char* name);
