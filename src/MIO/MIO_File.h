// File and directory functions of the record folders: tests, names, free-name search,
// creation, deletion, copies and sorted listings. File-system calls only, never a shell.
//
// Paths are relative to the working directory (the install directory) or absolute. Output
// buffers hold MIO_FILE_PATH_LEN bytes unless stated otherwise; a result that would not fit
// is refused, never cut. No locks: callers hold their manager's lock while they create, list
// or delete a record folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "MIO/MIO_ZList.h"

constexpr int MIO_FILE_PATH_LEN = 256;   // listings, deletion, free-name search, names
constexpr int MIO_COPY_PATH_LEN = 512;   // paths inside directory copies
constexpr unsigned MIO_DIR_MODE = 0775;  // every directory this system creates

// --- Descriptors -----------------------------------------------------------------------
// Writes all n bytes to fd, going on after partial writes and EINTR. False when a write
// fails or makes no progress. writer stands in for write(2) (tests inject failures).
using MIO_WriteFn = ssize_t (*)(int fd, const void* buf, size_t count);
bool MIO_WriteAll(int fd, const void* data, size_t n, MIO_WriteFn writer = nullptr);

// --- Tests -----------------------------------------------------------------------------
// True when anything (file, directory, link) exists under the name.
bool MIO_FileExist(const char* filename);
// True when the directory can be opened.
bool MIO_DirectoryExist(const char* dirname);
// Directory / regular file, judged without following a final symbolic link.
bool is_dir(const char* path);
bool is_file(const char* path);
// True for "." and "..".
bool is_special_dir(const char* path);
// Size in bytes, -1 when the file cannot be examined.
int64_t MIO_GetFileSize(const char* path);

// True for a path no clearing or deletion may touch: empty, "/" or made only of '/' and '.',
// with a ".." component, or naming the root, the working directory or a folder holding it.
bool MIO_IsProtectedPath(const char* path);

// --- Names -----------------------------------------------------------------------------
// The path up to and including its last '/', or the whole path when it has none.
bool MIO_GetDirname(const char* path, char* dirname);
// The text after the last '/'; false (nothing copied) when there is none.
bool MIO_GetFilename(const char* path, char* filename);
// path + "/" (unless path ends with one) + file_name; false and an empty text when too long.
bool get_file_path(const char* path, const char* file_name, char* file_path);
// First N in 0..999 for which front + N + ext does not exist; copies that name to filename and
// returns N. -1 when all exist, an argument is empty ("NULL" logged) or the name is too long.
int MIO_GetUnusedFilename(const char* front, const char* ext, char* filename);
// The same, testing with MIO_DirectoryExist (a plain file of that name counts as free).
int MIO_GetUnusedDirname(const char* front, const char* ext, char* dirname);

// --- Directories -----------------------------------------------------------------------
// Creates the directory and every missing parent (mode 0775); true when it exists afterwards.
bool MIO_CreateDirectory(const char* dirname);
// Removes a file, a symbolic link (never followed) or a directory tree depth-first. True when
// the path is gone or was missing; false when anything stayed, a directory could not be opened
// or the path is protected.
bool MIO_DeleteDirectory(const char* path);
// Removes every entry that `dir` followed by '*' names, skipping names that begin with '.':
// with a final '/', the directory's contents (the directory stays); otherwise the entries of
// the parent whose names begin with the last component. Protected targets and the texts "",
// "/*", "\*", "*" are refused with a console message. True when everything named went.
bool MIO_ClearDirectory(const char* dir);
// Renames srcdir to desdir, replacing an existing destination.
bool MIO_MoveDirectory(const char* srcdir, const char* desdir);
// Replaces newPath with a copy of the directory oldPath (regular files and subdirectories;
// symbolic links are not followed or copied). False unless oldPath is a directory or when any
// copy failed.
bool MIO_CopyDirectory(const char* oldPath, const char* newPath);
// Copies a regular file, creating the destination's directory when missing. The copy is
// written to a temporary file beside the destination and renamed over it, so a failed copy
// leaves the old destination (or none) and no partial file.
bool MIO_CopyFile(const char* oldFile, const char* newFile);
// Kept for callers; durability of records comes from the atomic saves.
void Sync();

// --- Listings --------------------------------------------------------------------------
// Appends to zlist, sorted in byte order, one node per subdirectory (resp. per entry that is
// not a directory) whose name does not begin with '.'; each content is a 256-byte text freed
// by DisposeCharPtr. Returns the number appended; 0 when the directory cannot be read.
int MIO_GetDirectories(const char* dirname, ZListClass* zlist);
int MIO_GetFiles(const char* dirname, ZListClass* zlist);
// Dispose callback of the listing texts.
void DisposeCharPtr(void* content);

// --- Low-level file access -------------------------------------------------------------
struct MIO_FileCloser {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using MIO_FilePtr = std::unique_ptr<FILE, MIO_FileCloser>;

MIO_FilePtr MIO_OpenWriteFile(const char* filename);  // truncates
MIO_FilePtr MIO_OpenReadFile(const char* filename);
void MIO_CloseFile(MIO_FilePtr& fp);  // ignores an empty file
// Seek to begin, then write / read length bytes. The writer is true when anything was
// written; the reader returns the byte count, -1 for no file.
bool MIO_WriteCharToSD(FILE* fp, long begin, int length, const char* chr);
int MIO_ReadCharFromSD(FILE* fp, long begin, int length, char* chr);
// One record of length bytes; the reader returns 1 for a whole record.
bool MIO_WriteStructToSD(FILE* fp, long begin, int length, const void* record);
int MIO_ReadStructFromSD(FILE* fp, long begin, int length, void* record);
// One 4-byte number.
bool MIO_WriteIntToSD(FILE* fp, long begin, int number);
int MIO_ReadIntFromSD(FILE* fp, long begin, int* number);
// Removes a file or an empty directory; true on success.
bool MIO_DeleteFile(const char* filename);
