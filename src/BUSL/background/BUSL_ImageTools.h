// Image operations shared by the backgrounds and the screen OSD: reading an image's size,
// storing an uploaded image, scaling a stored image into raw 32-bit pixels.
//
// The ImageMagick tools `identify`, `convert` and `stream` run through platform::RunCommand
// with argument lists; their paths come from the settings "identify", "convert" and "stream"
// (default /usr/bin/...). Every image is handed to a tool with an explicit format prefix
// chosen from its first bytes (PNG, JPEG, BMP, GIF); anything else is not an image. Each tool
// run is bounded by a time limit on the monotonic clock.
//
// Stateless apart from the time limit; any thread. Temporary files get unique names.
#pragma once

#include <cstdint>
#include <string>

// Largest picture accepted.
inline constexpr uint32_t kImageMaxWidth = 65536;
inline constexpr uint32_t kImageMaxHeight = 8192;

// Outcome of an image operation.
enum class ImageResult {
  Ok = 0,
  Refused,     // not an image, too large, bad name, missing file
  ToolFailed,  // the tool could not be started, was killed or hung
};

// Time limit of one tool run (tests shorten it).
void BUSL_SetImageToolTimeoutMs(int ms);
int BUSL_GetImageToolTimeoutMs();

// "png", "jpeg", "bmp" or "gif" from the first bytes of the file; empty otherwise.
std::string ImageSniffFormat(const std::string& file);

// The output of `identify -format "%w %h"`: "<width> <height>", two decimal numbers and
// nothing else. False for anything else, a zero size, a width above 65536 or a height above
// 8192.
bool ParseIdentifySize(const std::string& output, uint32_t* width, uint32_t* height);

// Size of an image file (identify, asked for the size alone, so any name works: blanks,
// non-ASCII text). Logs "width %d height %d\n".
ImageResult GetImageSize(const std::string& file, uint32_t* width, uint32_t* height);

// Stores a client's upload into folder (created 0775 when missing): the upload must pass the
// upload-area checks; the stored name is its last component, a name holding ".png" is
// converted to "<part before the first .>.jpg", an existing stored file is never overwritten
// (a free "<stem>_<n><ext>" is taken instead). On success the upload is removed and *stored
// holds "<folder><name>", *width/*height the picture size. On failure nothing is left in the
// folder and the upload stays. *why names the failing step ("name", "info", "move").
ImageResult StoreUploadedImage(const std::string& upload, const std::string& folder,
                               std::string* stored, uint32_t* width, uint32_t* height,
                               const char** why);

// Scales src to exactly width x height 32-bit BGRA pixels, top row first, into buffer
// (width x height x 4 bytes, the caller's). 0, or -1 on any failure.
int ImageResizeToStream(const char* src, int width, int height, uint8_t* buffer);

// Writes the raw BGRA bytes of src into the file dst (stream). 0, or 1 when src is missing,
// -1 when the tool failed.
int Image_toStream(const char* src, const char* dst);
