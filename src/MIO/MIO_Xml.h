// Streaming XML tokenizer without memory of its own, and the lookups that read the firmware
// packages' configuration files (CommandConfig elements) in 1,024-byte windows.
//
// The tokenizer fills a caller's token array with offsets into a caller's buffer. Its state
// advances only after each complete construct, so a document gives the same tokens whether it
// arrives whole or in pieces: after SXML_ERROR_BUFFERDRY keep the bytes from bufferpos on, add
// input behind them, set bufferpos to 0 and call again; after SXML_ERROR_TOKENSFULL consume
// the tokens, set ntokens to 0 and call again with the same buffer.
//
// Threads: no shared state; the lookups are called from the upgrade thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

typedef enum {
  SXML_STARTTAG = 0,     // element name
  SXML_ENDTAG = 1,       // element name
  SXML_CHARACTER = 2,    // text, attribute values
  SXML_CDATA = 3,        // attribute names and CDATA sections
  SXML_INSTRUCTION = 4,  // instruction target
  SXML_DOCTYPE = 5,
  SXML_COMMENT = 6,
} sxmltype_t;

typedef enum {
  SXML_ERROR_XMLINVALID = -1,
  SXML_SUCCESS = 0,           // the root element has closed
  SXML_ERROR_BUFFERDRY = 1,   // the buffer ends inside a construct
  SXML_ERROR_TOKENSFULL = 2,  // more tokens than the array holds
} sxmlerr_t;

struct sxmltok_t {
  uint16_t type;      // sxmltype_t
  uint16_t size;      // start tag / instruction: number of attribute tokens that follow
  uint32_t startpos;  // byte offsets of the token's text in the buffer, end exclusive
  uint32_t endpos;
};

struct sxml_t {
  uint32_t bufferpos;  // where the next call starts
  uint32_t ntokens;    // tokens produced so far (counted even beyond the array)
  uint32_t taglevel;   // open elements
};

void sxml_init(sxml_t* state);
// Tokenizes buffer[state->bufferpos, bufferlen). A construct whose tokens do not fit behind
// those already in the array is left for the next call; one that alone exceeds the array is
// consumed with its first num_tokens tokens kept.
sxmlerr_t sxml_parse(sxml_t* state, const char* buffer, uint32_t bufferlen, sxmltok_t tokens[],
                     uint32_t num_tokens);

// Largest text the lookups copy (plus a terminator); callers give 1,024-byte buffers.
constexpr int MIO_XML_ATTR_LEN = 1024;

// 0 and the text of the first child `cmd_attr` of the CommandConfig whose CmdName text equals
// `name`, copied into attr; 1 when the file cannot be opened or parsed or has no such element.
int ParseXmlGetCmdAttr(const char* path, const char* name, const char* cmd_attr, char* attr);
// 0 and the text of the first element named `name` anywhere in the file; 1 otherwise.
int ParseXmlGetTokenAttr(const char* path, const char* name, char* attr);

// Source of the lookups' input: fills up to `max` bytes, returns the count (0 at the end).
using MIO_XmlReadFn = std::function<size_t(char* dst, size_t max)>;
// The same lookups over any byte source.
int ParseXmlGetCmdAttrFrom(const MIO_XmlReadFn& read, const char* name, const char* cmd_attr,
                           char* attr);
int ParseXmlGetTokenAttrFrom(const MIO_XmlReadFn& read, const char* name, char* attr);

// Copies a token's text, at most 1,023 characters, and terminates it.
void GetTokenName(const char* buffer, const sxmltok_t* token, char* name);
// Number of line feeds in the first bufferlen bytes.
int count_lines(const char* buffer, uint32_t bufferlen);
