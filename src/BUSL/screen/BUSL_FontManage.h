// The font table: up to 30 system and custom fonts that the text renderer picks by number.
//
// System fonts come with the installation (font/system/font_<n>/), custom fonts are installed
// by clients under the data folder (data/font/custom/font_<n>/); each folder holds one font
// file and "font_name", whose first line is the family name. The folders are the persistent
// state; the table is filled from them at start-up.
//
// Threads: init and load run on the start-up thread; font_create and font_delete on the
// control connections' receive threads; the renderers read entries from any thread. `lock`
// guards arr_font_info: the operations here take it, readers copy an entry with GetEntry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MIO/MIO_JSON.h"

enum en_font_type_t : uint8_t {
  EN_FONT_TYPE_SYSTEM = 0,
  EN_FONT_TYPE_CUSTOM = 1,
  EN_FONT_TYPE_NUM = 2,  // not set
};

inline constexpr int kFontCount = 30;
inline constexpr uint8_t kFontFree = 255;

struct font_info_t {
  uint8_t n_id = kFontFree;  // 255 = free; otherwise the entry's index
  char arr_name[256] = {};   // family name
  char arr_path[256] = {};   // font file
  en_font_type_t e_type = EN_FONT_TYPE_NUM;
};

// Where the font folders and the platform's font tools are (settings keys in brackets).
struct BUSL_FontPaths {
  std::string systemDir;  // "fontSystemDir", /usr/Vexlar/bin/Middleware/font/system
  std::string customDir;  // "fontCustomDir", /usr/Vexlar/bin/Middleware/data/font/custom
  std::string configDir;  // "fontConfigDir", /usr/share/fonts/myfont
  static BUSL_FontPaths FromSettings();
};

class font_manage_t {
 public:
  font_info_t arr_font_info[kFontCount];
  mutable std::mutex lock;
  BUSL_FontPaths paths = BUSL_FontPaths::FromSettings();

  // Marks every entry free, creates the font-configuration and custom folders, runs the
  // platform's font indexing tools. 0.
  int init();
  // Fills the table from the system folder, then the custom folder (a custom font replaces a
  // system font of the same number). 0.
  int load();
  // 0; -1 bad arguments (type above 1); -2 the folder cannot be opened.
  int load_font(const std::string& p_path, en_font_type_t e_font_type);
  // Installs the font file json."path" (a regular file of the upload area) as a custom font;
  // *p_font_id = its entry, 255 on failure. 0; -1 no path; -2 table full; -3 file missing or
  // refused; -4 a name too long; -5 the font tools or file steps failed (nothing installed).
  int font_create(const MIO_JSON* p_json, uint8_t* p_font_id);
  // Deletes the custom fonts of json."fontList" [{"id"}]. 0, or -1.
  int font_delete(const MIO_JSON* json);
  // The lowest free entry, -1 when none. Caller holds lock.
  int get_unused_font_id() const;
  // Copy of entry n under the lock; false for n outside 0..29.
  bool GetEntry(int n, font_info_t* out) const;

 private:
  // The family name the platform's font tool gives for a file; empty when it names none.
  std::string FamilyOf(const std::string& file) const;
};
using busl_font_manage_t = font_manage_t;

std::unique_ptr<font_manage_t> busl_create_font_manage_struct();

// Text helpers of the font folders.
std::string get_file_name(const std::string& p_filepath);
std::string get_file_path(const std::string& p_path, const std::string& p_filename);
std::string del_head_tail_space(const std::string& str);
