// The MIO_JSON wrapper over cJSON: checked access, typed getters and whole-file load and save.
//
// Every function that "checks" its pointer arguments prints "MIO_JSON_Assert ERROR,param =
// NULL." on standard output for an empty one and returns its fixed failure result. Member
// lookups by name ignore letter case (the library's plain lookup); the ...CaseSensitive forms
// match exactly. Type numbers are the library's: 1 false, 2 true, 4 null, 8 number, 16 string,
// 32 array, 64 object.
//
// Ownership: a tree belongs to whoever created or parsed it and is freed with MIO_JSON_Delete
// (or held in a MIO_JSONPtr); adding an item to an array or object hands it to the parent,
// detaching hands it back. Printed texts are freed with MIO_JSON_FreeText (or held in a
// MIO_JSONText).
//
// No function here keeps state between calls except the file-save settings at the bottom;
// trees are not locked, their owner serialises access.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <cjson/cJSON.h>

using MIO_JSON = cJSON;

enum MIO_JSON_Type {
  MIO_JSON_FALSE = 1,
  MIO_JSON_TRUE = 2,
  MIO_JSON_NULL = 4,
  MIO_JSON_NUMBER = 8,
  MIO_JSON_STRING = 16,
  MIO_JSON_ARRAY = 32,
  MIO_JSON_OBJECT = 64,
};

struct MIO_JSONDeleter {
  void operator()(MIO_JSON* item) const;
};
struct MIO_JSONTextDeleter {
  void operator()(char* text) const;
};
using MIO_JSONPtr = std::unique_ptr<MIO_JSON, MIO_JSONDeleter>;
using MIO_JSONText = std::unique_ptr<char, MIO_JSONTextDeleter>;

// 1 for a non-empty pointer; 0 (with the console line) for an empty one.
int MIO_JSON_Assert(const void* param);

// Parsing and printing. Printed texts are new heap strings (free with MIO_JSON_FreeText).
MIO_JSON* MIO_JSON_Parse(const char* value);
char* MIO_JSON_Print(const MIO_JSON* item);
char* MIO_JSON_PrintUnformatted(const MIO_JSON* item);
// Prints compact into buffer[length]. 1 when the whole text and its terminator fit (exactly:
// a text of length - 1 bytes fits), 0 otherwise or on a bad argument; the buffer is untouched
// when the text does not fit.
int MIO_JSON_PrintPreallocated(const MIO_JSON* item, char* buffer, int length);
void MIO_JSON_FreeText(char* text);
void MIO_JSON_Delete(MIO_JSON* c);

// Reading.
int MIO_JSON_GetArraySize(const MIO_JSON* array);
MIO_JSON* MIO_JSON_GetArrayItem(const MIO_JSON* array, int index);
const char* MIO_JSON_GetKeyFormItem(const MIO_JSON* item);
int MIO_JSON_GetTypeFormItem(const MIO_JSON* item);
MIO_JSON* MIO_JSON_GetObjectItem(const MIO_JSON* object, const char* string);
int MIO_JSON_HasKey(const MIO_JSON* object, const char* string);

// Typed getters. Their failure results can equal real values; new code that accepts negative
// numbers uses MIO_JSON_TryGetObjectItemInt instead.
//   GetObjectItemInt: -2 bad argument, -1 member missing, -3 not a number.
//   GetObjectItemBool: -1 for every failure, else 1 (true) or 0 (false).
//   GetObjectItemStr: the member's own text (not a copy) or nullptr.
//   GetArrayItemInt: -1 for every failure.
int MIO_JSON_GetObjectItemInt(const MIO_JSON* object, const char* string);
int MIO_JSON_GetObjectItemBool(const MIO_JSON* object, const char* string);
const char* MIO_JSON_GetObjectItemStr(const MIO_JSON* object, const char* string);
int MIO_JSON_GetArrayItemInt(const MIO_JSON* array, int index);
// True, with the value in out, only when the member exists and is a number holding an exact
// integer within int32_t; out is untouched otherwise. Prints nothing.
bool MIO_JSON_TryGetObjectItemInt(const MIO_JSON* object, const char* string, int32_t& out);

// Building. CreateString stores "unknown!" (and logs the first byte) for text that is not
// well-formed UTF-8.
MIO_JSON* MIO_JSON_CreateArray();
MIO_JSON* MIO_JSON_CreateObject();
MIO_JSON* MIO_JSON_CreateNumber(double num);
MIO_JSON* MIO_JSON_CreateTrue();
MIO_JSON* MIO_JSON_CreateFalse();
MIO_JSON* MIO_JSON_CreateString(const char* string);
// 1 when the item was handed to the container; on 0 the caller still owns it.
int MIO_JSON_AddItemToArray(MIO_JSON* array, MIO_JSON* item);
int MIO_JSON_AddItemToObject(MIO_JSON* object, const char* string, MIO_JSON* item);
// 1 when a member of exactly that name was replaced (the old one freed); 0 leaves newitem with
// the caller, unchanged.
int MIO_JSON_ReplaceItemInObjectCaseSensitive(MIO_JSON* object, const char* string,
                                              MIO_JSON* newitem);
MIO_JSON* MIO_JSON_DetachItemFromObject(MIO_JSON* object, const char* string);
MIO_JSON* MIO_JSON_DetachItemViaPointer(MIO_JSON* object, MIO_JSON* sub_object);
void MIO_JSON_DeleteItemFromObject(MIO_JSON* object, const char* string);
void MIO_JSON_DeleteItemFromObjectCaseSensitive(MIO_JSON* object, const char* string);
void MIO_JSON_cJSON_DeleteItemFromArray(MIO_JSON* array, int which);
MIO_JSON* MIO_JSON_TakeItemFromArrayHead(MIO_JSON* array);
MIO_JSON* MIO_JSON_Copy(const MIO_JSON* object);
// 1 when equal, member names compared case-sensitively.
int MIO_JSON_Compare(const MIO_JSON* a, const MIO_JSON* b);

// Files. FromFile reads the whole file (at most MIO_JSON_MAX_FILE_SIZE bytes) and parses it;
// empty when it cannot be opened, read or parsed.
constexpr size_t MIO_JSON_MAX_FILE_SIZE = 64u * 1024u * 1024u;
MIO_JSON* MIO_JSON_FromFile(const char* filename);
// Writes the tree compact (no terminator, no line end), creating the file's folder (mode 0775,
// with its parents) when missing. The text goes to a new temporary file beside the target
// (a name starting with '.'), is flushed to the medium and then renamed over the target, so the
// target always holds either its old or its new whole content. 1 only after the rename; on any
// failure the temporary file is removed and 0 returned.
int MIO_JSON_ToFile(const char* filename, const MIO_JSON* object);
// Removes the temporary files that saves of processes no longer running left behind (a save cut
// off by a kill or a power loss), in dir and its sub-folders; links are neither followed nor
// removed. Called at start, before this process saves anything: files named with its own pid
// count as left over too. Returns how many were removed.
int MIO_JSON_RemoveStaleTempFiles(const char* dir);
// Copies into filedir (at least 256 bytes) the part of filename before its last '/'; -1 for an
// empty pointer or a folder part of 256 bytes or more, else 0.
int MIO_GetFiledir(const char* filename, char* filedir);
// 1 when the file does not exist or could not be removed, 0 when it was removed.
int DeleteFile(const char* filename);

// Save settings (process-wide; set at start-up or by tests and benchmarks, not while saves
// run). Flushing to the medium is on by default.
void MIO_JSON_SetFileSync(bool enabled);
bool MIO_JSON_GetFileSync();
// Replaces the write(2) that MIO_JSON_ToFile uses, so that tests can inject short and failed
// writes; nullptr restores write(2).
using MIO_JSON_WriteFn = ssize_t (*)(int fd, const void* buf, size_t count);
void MIO_JSON_SetWriteHook(MIO_JSON_WriteFn fn);
