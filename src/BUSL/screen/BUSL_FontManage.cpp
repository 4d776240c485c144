// The font table and the system and custom font folders (see BUSL_FontManage.h).
#include "BUSL/screen/BUSL_FontManage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"
#include "platform/UploadArea.h"

namespace {

// Keeps the table of numbered fonts in step with the font_<n> folders on disk. init empties the
// table and prepares the folders, so it has to run before load, which reads the system and then
// the custom folders. font_create learns a font's family name from a temporary copy, picks an
// entry by that name or a free one, and installs a folder that a later load can read back;
// font_delete removes folder and entry. Renderers receive copies of entries through GetEntry,
// under the same lock that the writers take.
constexpr int kToolTimeoutMs = 20000;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// "font_<n>" with n made of digits only; -1 otherwise.
int ParseFontFolder(const char* name) {
  if (std::strncmp(name, "font_", 5) != 0 || name[5] == '\0') return -1;
  int n = 0;
  for (const char* c = name + 5; *c; ++c) {
    // The bound is tested before another digit is added, so n never exceeds 10009 and cannot
    // overflow, however long the name. load_font rejects numbers beyond the table.
    if (*c < '0' || *c > '9' || n > 1000) return -1;
    n = n * 10 + (*c - '0');
  }
  return n;
}

std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  // 255 characters plus the terminator just fill the 256-byte name field.
  if (line.size() > 255) line.resize(255);
  return line;
}

// Taking the array by reference keeps its size known to sizeof; longer text is cut and still
// terminated.
void CopyText(char (&dst)[256], const std::string& src) {
  std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

bool WriteTextFile(const std::string& file, const std::string& text) {
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result matters too, since buffered data may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// A failing tool is only logged, so init carries on without it.
void RunTool(const std::vector<std::string>& argv) {
  platform::CommandResult r = platform::RunCommand(argv, kToolTimeoutMs);
  if (r.exitStatus != 0) LOG_ERROR("%s failed (%d)", argv[0].c_str(), r.exitStatus);
}

}  // namespace

BUSL_FontPaths BUSL_FontPaths::FromSettings() {
  // With a board root (tests, the emulated chassis) the font folders are those of the install
  // tree the daemon works in, which on the board is /usr/Vexlar/bin/Middleware itself.
  const std::string& root = platform::Get().boardRoot;
  const char* kConfig = "/usr/share/fonts/myfont";
  std::string config = platform::Path("fontConfigDir", kConfig);
  // Only the default folder moves below the board root: with root /tmp/b it becomes
  // /tmp/b/usr/share/fonts/myfont. Any other configured path is used as it is.
  if (!root.empty() && config == kConfig) config = root + config;
  if (!root.empty())
    return {platform::Path("fontSystemDir", "./font/system"), platform::Path("fontCustomDir", "./data/font/custom"),
            config};
  return {platform::Path("fontSystemDir", "/usr/Vexlar/bin/Middleware/font/system"),
          platform::Path("fontCustomDir", "/usr/Vexlar/bin/Middleware/data/font/custom"), config};
}

std::unique_ptr<font_manage_t> busl_create_font_manage_struct() { return std::make_unique<font_manage_t>(); }

// "a/b.ttf" gives "b.ttf"; a path ending in a slash gives an empty name.
std::string get_file_name(const std::string& p_filepath) {
  const size_t slash = p_filepath.rfind('/');
  return slash == std::string::npos ? p_filepath : p_filepath.substr(slash + 1);
}

std::string get_file_path(const std::string& p_path, const std::string& p_filename) {
  if (!p_path.empty() && p_path.back() == '/') return p_path + p_filename;
  return p_path + "/" + p_filename;
}

// Strips spaces only; tabs and other white space stay. Text made of spaces alone becomes empty.
std::string del_head_tail_space(const std::string& str) {
  const size_t b = str.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return str.substr(b, str.find_last_not_of(' ') - b + 1);
}

int font_manage_t::init() {
  {
    // The lock covers just the reset, so readers do not wait for the tools, each of which may take
    // up to kToolTimeoutMs.
    std::lock_guard<std::mutex> g(lock);
    for (font_info_t& e : arr_font_info) e = font_info_t{};
  }
  if (!MIO_CreateDirectory(paths.configDir.c_str())) LOG_ERROR("cannot create %s", paths.configDir.c_str());
  if (!MIO_CreateDirectory(paths.customDir.c_str())) LOG_ERROR("cannot create %s", paths.customDir.c_str());
  // Fixed commands: the folder is the installation's, never a client's.
  RunTool({platform::Path("mkfontscale", "mkfontscale"), paths.configDir});
  RunTool({platform::Path("fc-list", "fc-list")});
  return 0;
}

// Only fills entries and never frees one, which is why init clears the table beforehand. Failures
// of either folder are not passed on.
int font_manage_t::load() {
  load_font(paths.systemDir, EN_FONT_TYPE_SYSTEM);
  load_font(paths.customDir, EN_FONT_TYPE_CUSTOM);
  return 0;
}

int font_manage_t::load_font(const std::string& p_path, en_font_type_t e_font_type) {
  if (p_path.empty() || e_font_type > EN_FONT_TYPE_CUSTOM) return -1;
  LOG_DEBUG("FONT_PATH:%s", p_path.c_str());
  // A missing folder counts as one without fonts, not as an error.
  if (!is_dir(p_path.c_str())) return 0;
  DirPtr dir(opendir(p_path.c_str()));
  if (!dir) {
    LOG_ERROR("opendir %s error", p_path.c_str());
    return -2;
  }
  while (dirent* d = readdir(dir.get())) {
    // Besides "." and "..", this skips a ".font_<n>.new" folder left by an interrupted
    // font_create.
    if (d->d_name[0] == '.') continue;
    const int n = ParseFontFolder(d->d_name);
    if (n < 0) continue;
    LOG_DEBUG(">>>font_%d", n);
    if (n >= kFontCount) {
      LOG_ERROR("font_id error(%d)", n);
      continue;
    }
    const std::string folder = get_file_path(p_path, d->d_name);
    DirPtr sub(opendir(folder.c_str()));
    if (!sub) continue;
    std::string file;
    while (dirent* f = readdir(sub.get())) {
      if (f->d_name[0] == '.' || std::strcmp(f->d_name, "font_name") == 0) continue;
      LOG_DEBUG("%s", f->d_name);
      // If a folder holds several candidate files, the last one readdir returns is taken, in no
      // defined order.
      file = f->d_name;
    }
    font_info_t e;
    e.n_id = static_cast<uint8_t>(n);
    e.e_type = e_font_type;
    CopyText(e.arr_name, FirstLine(get_file_path(folder, "font_name")));
    // Without a font file the entry is still occupied, but its path stays empty and opening the
    // face fails later.
    if (!file.empty()) CopyText(e.arr_path, get_file_path(folder, file));
    LOG_DEBUG("font_%d name:%s path:%s type:%d", n, e.arr_name, e.arr_path, e.e_type);
    std::lock_guard<std::mutex> g(lock);
    arr_font_info[n] = e;
  }
  return 0;
}

// Must not take the lock itself: font_create calls it while holding the non-recursive mutex.
int font_manage_t::get_unused_font_id() const {
  for (int i = 0; i < kFontCount; ++i)
    if (arr_font_info[i].n_id == kFontFree) return i;
  return -1;
}

// A free entry is copied and answered with true as well, so callers have to check n_id, as Layout
// does.
bool font_manage_t::GetEntry(int n, font_info_t* out) const {
  if (n < 0 || n >= kFontCount || !out) return false;
  std::lock_guard<std::mutex> g(lock);
  *out = arr_font_info[n];
  return true;
}

std::string font_manage_t::FamilyOf(const std::string& file) const {
  // fc-scan reads the file itself, so the answer does not depend on the font cache of the
  // folder; its lines have the same "<file>: <families>" form as the font listing.
  platform::CommandResult r = platform::RunCommand(
      {platform::Path("fc-scan", "fc-scan"), "--format", "%{file}: %{family}\n", file}, kToolTimeoutMs);
  if (r.exitStatus != 0) return "";
  const std::string prefix = file + ":";
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(pos, end - pos);
    pos = end + 1;
    // The file part is matched whole, so blanks or colons in the name cannot shift the fields.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string families = line.substr(prefix.size());
    const size_t colon = families.find(':');
    if (colon != std::string::npos) families.resize(colon);
    // fc-scan lists a font's families separated by commas, and the last one is kept: "Foo,Foo
    // Bold" yields "Foo Bold".
    const size_t comma = families.rfind(',');
    if (comma != std::string::npos) families = families.substr(comma + 1);
    return del_head_tail_space(families);
  }
  return "";
}

int font_manage_t::font_create(const MIO_JSON* p_json, uint8_t* p_font_id) {
  // Set before any check, so each failing return leaves 255 in the caller's id.
  if (p_font_id) *p_font_id = kFontFree;
  if (!p_json || !p_font_id) return -1;
  const char* path = MIO_JSON_GetObjectItemStr(p_json, "path");
  if (!path || !*path) {
    LOG_ERROR("font path is missing");
    return -1;
  }
  LOG_DEBUG(">>>font_create path:%s", path);
  std::string src, why;
  const int fd = platform::OpenUploadFile(path, &src, &why);
  if (fd < 0) {
    LOG_ERROR("font %s is not exist", path);
    LOG_ERROR("font %s refused: %s", path, why.c_str());
    return -3;
  }
  close(fd);
  const std::string name = get_file_name(src);
  // Every length is checked before the first file step, so that a refused font leaves the
  // installed ones as they were.
  if (std::strlen(path) > 228 || name.size() > 176) {
    LOG_ERROR("str is too long");
    return -4;
  }
  const std::string copy = get_file_path(paths.configDir, name);
  if (!MIO_CopyFile(src.c_str(), copy.c_str())) {
    LOG_ERROR("cannot copy %s to %s", src.c_str(), copy.c_str());
    return -5;
  }
  const std::string family = FamilyOf(copy);
  // The copy is needed only for the scan and goes away whether or not a family was found.
  MIO_DeleteFile(copy.c_str());
  if (family.empty()) {
    LOG_ERROR("font %s is not a font", path);
    return -3;
  }
  // Staying well under the name field's size keeps the family uncut in the table and when load
  // reads it back, so the comparison by name below keeps matching.
  if (family.size() > 185) {
    LOG_ERROR("str is too long");
    return -4;
  }

  // Held to the end, so the chosen entry cannot be given to another font_create during the file
  // steps. GetEntry waits meanwhile.
  std::lock_guard<std::mutex> g(lock);
  int id = -1;
  for (int i = 0; i < kFontCount && id < 0; ++i)
    if (arr_font_info[i].n_id != kFontFree && family == arr_font_info[i].arr_name) id = i;
  // A known family reuses its entry, even a system font's, whose number then refers to the custom
  // font. Only a new family takes the lowest free entry.
  if (id < 0) id = get_unused_font_id();
  if (id < 0) {
    LOG_ERROR("fontList is enough");
    return -2;
  }
  const std::string folder = get_file_path(paths.customDir, "font_" + std::to_string(id));
  const std::string target = get_file_path(folder, name);
  // The path has at least one character here, so target is at most 250 long and fits arr_path
  // uncut.
  if (name.size() > 202 || std::strlen(path) + target.size() > 251) {
    LOG_ERROR("str is too long");
    return -4;
  }
  // The new folder is filled beside the old one and then replaces it, so a failed step keeps
  // the font that the entry held.
  const std::string fresh = get_file_path(paths.customDir, ".font_" + std::to_string(id) + ".new");
  MIO_DeleteDirectory(fresh.c_str());
  // The steps run left to right and stop at the first failure. The move is last, so the font's
  // real folder is touched only once the new one is complete.
  if (!MIO_CreateDirectory(fresh.c_str()) || !MIO_CopyFile(src.c_str(), get_file_path(fresh, name).c_str()) ||
      !WriteTextFile(get_file_path(fresh, "font_name"), family + "\n") ||
      !MIO_MoveDirectory(fresh.c_str(), folder.c_str())) {
    LOG_ERROR("cannot install font %s into %s", path, folder.c_str());
    MIO_DeleteDirectory(fresh.c_str());
    return -5;
  }
  // Removed only after the install succeeded; on earlier failures the upload stays for another
  // try.
  MIO_DeleteFile(src.c_str());  // the upload has moved
  font_info_t& e = arr_font_info[id];
  e.n_id = static_cast<uint8_t>(id);
  e.e_type = EN_FONT_TYPE_CUSTOM;
  CopyText(e.arr_name, family);
  CopyText(e.arr_path, target);
  *p_font_id = static_cast<uint8_t>(id);
  LOG_DEBUG("font_%d name:%s path:%s type:%d", id, e.arr_name, e.arr_path, e.e_type);
  return 0;
}

int font_manage_t::font_delete(const MIO_JSON* json) {
  if (!json) return -1;
  const MIO_JSON* list = MIO_JSON_GetObjectItem(json, "fontList");
  if (!list || !cJSON_IsArray(list)) return -1;
  const int n = MIO_JSON_GetArraySize(list);
  LOG_DEBUG(">>>font_delete num:%d", n);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(list, i);
    int32_t id = -1;
    if (!item || !MIO_JSON_TryGetObjectItemInt(item, "id", id)) {
      LOG_ERROR("p_font_id array get error!");
      // Items before the bad one have already been deleted at this point.
      return -1;
    }
    LOG_DEBUG(">>>font_delete font_id:%d", id);
    // Ids outside the table are skipped without an error: 3, 99, 5 deletes 3 and 5 and returns 0.
    if (id < 0 || id >= kFontCount) continue;
    MIO_DeleteDirectory(get_file_path(paths.customDir, "font_" + std::to_string(id)).c_str());
    std::lock_guard<std::mutex> g(lock);
    // The entry is freed whatever its type, but only the custom folder is deleted. A system font
    // of that number stays on disk, and the next load enters it again.
    arr_font_info[id] = font_info_t{};
  }
  return 0;
}
