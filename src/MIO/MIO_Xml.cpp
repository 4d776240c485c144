// XML tokenizer and the CommandConfig / element text lookups.
#include "MIO/MIO_Xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kWindow = 1024;  // BUFFER_MAXLEN
constexpr uint32_t kTokens = 128;
constexpr int kEntityScan = 8;      // a reference must end with ';' within this many bytes

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsNameStart(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return c == ':' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 128;
}
bool IsNameChar(char c) { return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

enum class Step { kOk, kDry, kInvalid };

// Parses one construct on a working copy of the state; the caller commits it.
class Tokenizer {
 public:
  Tokenizer(const char* buf, uint32_t len, sxmltok_t* toks, uint32_t cap, const sxml_t& st)
      : buf_(buf), len_(len), toks_(toks), cap_(cap), st_(st) {}

  sxml_t& state() { return st_; }
  bool opened() const { return opened_; }

  // Text up to (not including) `stop`, split at entity references.
  Step Chars(uint32_t& p, char stop) {
    uint32_t start = p;
    for (;;) {
      if (p >= len_) return Step::kDry;
      char c = buf_[p];
      if (c == stop) {
        if (p > start) Push(SXML_CHARACTER, start, p);
        return Step::kOk;
      }
      if (c != '&') {
        ++p;
        continue;
      }
      if (p > start) Push(SXML_CHARACTER, start, p);
      uint32_t q = p + 1;
      for (; q < len_ && q <= p + kEntityScan && buf_[q] != ';'; ++q) {
      }
      if (q < len_ && q <= p + kEntityScan) {
        Push(SXML_CHARACTER, p, q + 1);
        p = start = q + 1;
        continue;
      }
      return q > p + kEntityScan ? Step::kInvalid : Step::kDry;
    }
  }

  // White space, then name="value" pairs while a name follows white space.
  Step Attributes(uint32_t& p, uint16_t& count) {
    for (;;) {
      uint32_t q = p;
      while (q < len_ && IsSpace(buf_[q])) ++q;
      if (q >= len_) return Step::kDry;
      if (q == p || !IsNameStart(buf_[q])) {
        p = q;
        return Step::kOk;
      }
      uint32_t nameStart = q;
      while (q < len_ && IsNameChar(buf_[q])) ++q;
      uint32_t nameEnd = q;
      while (q < len_ && IsSpace(buf_[q])) ++q;
      if (q >= len_) return Step::kDry;
      if (buf_[q] != '=') return Step::kInvalid;
      ++q;
      while (q < len_ && IsSpace(buf_[q])) ++q;
      if (q >= len_) return Step::kDry;
      char quote = buf_[q];
      if (quote != '"' && quote != '\'') return Step::kInvalid;
      ++q;
      uint32_t before = st_.ntokens;
      Push(SXML_CDATA, nameStart, nameEnd);
      Step s = Chars(q, quote);
      if (s != Step::kOk) return s;
      count = static_cast<uint16_t>(count + (st_.ntokens - before));
      p = q + 1;
    }
  }

  Step StartTag(uint32_t& p) {
    uint32_t q = p + 1;
    if (q >= len_) return Step::kDry;
    if (!IsNameStart(buf_[q])) return Step::kInvalid;
    uint32_t nameStart = q;
    while (q < len_ && IsNameChar(buf_[q])) ++q;
    if (q >= len_) return Step::kDry;
    uint32_t nameEnd = q;
    uint32_t tag = st_.ntokens;
    Push(SXML_STARTTAG, nameStart, nameEnd);
    ++st_.taglevel;
    opened_ = true;
    uint16_t count = 0;
    if (Step s = Attributes(q, count); s != Step::kOk) return s;
    SetSize(tag, count);
    if (buf_[q] == '/') {
      Push(SXML_ENDTAG, nameStart, nameEnd);
      --st_.taglevel;
      if (++q >= len_) return Step::kDry;
    }
    if (buf_[q] != '>') return Step::kInvalid;
    p = q + 1;
    return Step::kOk;
  }

  Step Instruction(uint32_t& p) {
    uint32_t q = p + 2;
    if (q >= len_) return Step::kDry;
    if (!IsNameStart(buf_[q])) return Step::kInvalid;
    uint32_t nameStart = q;
    while (q < len_ && IsNameChar(buf_[q])) ++q;
    if (q >= len_) return Step::kDry;
    uint32_t tag = st_.ntokens;
    Push(SXML_INSTRUCTION, nameStart, q);
    uint16_t count = 0;
    if (Step s = Attributes(q, count); s != Step::kOk) return s;
    SetSize(tag, count);
    if (q + 1 >= len_) return Step::kDry;
    if (buf_[q] != '?' || buf_[q + 1] != '>') return Step::kInvalid;
    p = q + 2;
    return Step::kOk;
  }

  Step EndTag(uint32_t& p) {
    uint32_t q = p + 2;
    if (q >= len_) return Step::kDry;
    if (!IsNameStart(buf_[q])) return Step::kInvalid;
    uint32_t nameStart = q;
    while (q < len_ && IsNameChar(buf_[q])) ++q;
    uint32_t nameEnd = q;
    while (q < len_ && IsSpace(buf_[q])) ++q;
    if (q >= len_) return Step::kDry;
    if (buf_[q] != '>') return Step::kInvalid;
    Push(SXML_ENDTAG, nameStart, nameEnd);
    if (st_.taglevel > 0) --st_.taglevel;
    p = q + 1;
    return Step::kOk;
  }

  // A construct opened by `open` and closed by `close`, giving one token of the text between.
  Step Delimited(uint32_t& p, const char* open, const char* close, sxmltype_t type) {
    size_t openLen = strlen(open);
    if (len_ - p < openLen) return Step::kDry;
    if (memcmp(buf_ + p, open, openLen) != 0) return Step::kInvalid;
    uint32_t from = p + static_cast<uint32_t>(openLen);
    const char* end = Find(from, close);
    if (!end) return Step::kDry;
    uint32_t at = static_cast<uint32_t>(end - buf_);
    Push(type, from, at);
    p = at + static_cast<uint32_t>(strlen(close));
    return Step::kOk;
  }

  // The prolog's only "<!" construct; anything else there waits for input that cannot help.
  Step Doctype(uint32_t& p) {
    static const char kOpen[] = "<!DOCTYPE";
    if (len_ - p <= 8 || memcmp(buf_ + p, kOpen, sizeof kOpen - 1) != 0) return Step::kDry;
    return Delimited(p, kOpen, "]>", SXML_DOCTYPE);
  }

 private:
  void Push(sxmltype_t type, uint32_t start, uint32_t end) {
    if (st_.ntokens < cap_) toks_[st_.ntokens] = {static_cast<uint16_t>(type), 0, start, end};
    ++st_.ntokens;
  }
  void SetSize(uint32_t index, uint16_t size) {
    if (index < cap_) toks_[index].size = size;
  }
  const char* Find(uint32_t from, const char* needle) const {
    size_t n = strlen(needle);
    for (uint32_t i = from; i + n <= len_; ++i) {
      if (memcmp(buf_ + i, needle, n) == 0) return buf_ + i;
    }
    return nullptr;
  }

  const char* buf_;
  uint32_t len_;
  sxmltok_t* toks_;
  uint32_t cap_;
  sxml_t st_;
  bool opened_ = false;
};

// ---- Lookups -------------------------------------------------------------------------

#define SXML_SAY(func, ...)                            \
  do {                                                 \
    printf("SXML:%s,%s:", __FILE_NAME__, func);        \
    printf(__VA_ARGS__);                               \
    printf("\n\n");                                    \
  } while (0)
#define SXML_ERR(func, ...)                            \
  do {                                                 \
    printf("SXML ERROR:%s,%s:", __FILE_NAME__, func);  \
    printf(__VA_ARGS__);                               \
    printf("\n\n");                                    \
  } while (0)

bool TokenIs(const char* buf, const sxmltok_t& t, const char* text) {
  size_t n = strlen(text);
  return t.endpos - t.startpos == n && memcmp(buf + t.startpos, text, n) == 0;
}

enum { kFound = 0, kNotYet = 1, kMalformed = 2 };

// Search state kept across windows.
struct Search {
  int state = 0;
  int depth = 0;
  int level = 0;  // depth of the CommandConfig being looked at
};

// One pass over the tokens of a window. `cmd_attr` null: the element lookup.
int Walk(const char* func, const char* buf, const sxmltok_t* toks, uint32_t n, const char* name,
         const char* cmd_attr, char* attr, Search& s) {
  for (uint32_t i = 0; i < n; ++i) {
    const sxmltok_t& t = toks[i];
    bool isStart = t.type == SXML_STARTTAG;
    bool isEnd = t.type == SXML_ENDTAG;
    if (isStart) ++s.depth;
    if (isEnd) --s.depth;
    bool wantText = cmd_attr ? (s.state == 2 || s.state == 4) : s.state == 1;
    if (wantText && t.type != SXML_CHARACTER) {
      SXML_SAY(func, "cannot command name");
      return kMalformed;
    }
    if (!cmd_attr) {
      if (s.state == 0 && isStart && TokenIs(buf, t, name)) {
        s.state = 1;
      } else if (s.state == 1) {
        GetTokenName(buf, &t, attr);
        SXML_SAY(func, "attr : [%s]", attr);
        s.state = 0;
        return kFound;
      }
    } else {
      switch (s.state) {
        case 0:
          if (isStart && TokenIs(buf, t, "CommandConfig")) {
            s.level = s.depth;
            s.state = 1;
          }
          break;
        case 1:
          if (isStart && TokenIs(buf, t, "CmdName")) s.state = 2;
          else if (isEnd && s.depth < s.level) s.state = 0;
          break;
        case 2:
          if (TokenIs(buf, t, name)) {
            SXML_SAY(func, "finded command named [%s]", name);
            s.state = 3;
          } else {
            s.state = 0;
          }
          break;
        case 3:
          if (isStart && TokenIs(buf, t, cmd_attr)) {
            SXML_SAY(func, "finded attr name %s", cmd_attr);
            s.state = 4;
          } else if (isEnd && s.depth < s.level) {
            SXML_SAY(func, "this level do not match level[%d]", s.level);
            s.state = 0;
          }
          break;
        case 4:
          GetTokenName(buf, &t, attr);
          SXML_SAY(func, "attr : [%s]", attr);
          s.state = 0;
          return kFound;
      }
    }
    // Attribute tokens belong to their tag; only those stored can be stepped over.
    if (isStart || t.type == SXML_INSTRUCTION) i += std::min<uint32_t>(t.size, n - 1 - i);
  }
  return kNotYet;
}

int Lookup(const char* func, const MIO_XmlReadFn& read, const char* name, const char* cmd_attr,
           char* attr) {
  char buffer[kWindow];
  uint32_t bufferlen = 0;
  sxmltok_t tokens[kTokens];
  sxml_t state;
  sxml_init(&state);
  Search search;
  int lineno = 1;
  const bool cmd = cmd_attr != nullptr;
  for (;;) {
    sxmlerr_t err = sxml_parse(&state, buffer, bufferlen, tokens, kTokens);
    uint32_t n = std::min(state.ntokens, kTokens);
    switch (err) {
      case SXML_SUCCESS:
        return Walk(func, buffer, tokens, n, name, cmd_attr, attr, search) == kFound ? 0 : 1;
      case SXML_ERROR_BUFFERDRY: {
        int r = Walk(func, buffer, tokens, n, name, cmd_attr, attr, search);
        if (r == kFound) return 0;
        if (r == kMalformed) {
          SXML_ERR(func, "parse error");
          return 1;
        }
        state.ntokens = 0;
        lineno += count_lines(buffer, state.bufferpos);
        memmove(buffer, buffer + state.bufferpos, bufferlen - state.bufferpos);
        bufferlen -= state.bufferpos;
        state.bufferpos = 0;
        if (bufferlen >= kWindow) {
          SXML_ERR(func, cmd ? "(bufferlen < BUFFER_MAXLEN)" : "!(bufferlen < BUFFER_MAXLEN)");
          return 1;
        }
        size_t len = read(buffer + bufferlen, kWindow - bufferlen);
        if (len == 0) {
          SXML_ERR(func, cmd ? "!(0 < len)" : "file read failed !(0 < len)");
          return 1;
        }
        bufferlen += static_cast<uint32_t>(std::min<size_t>(len, kWindow - bufferlen));
        break;
      }
      case SXML_ERROR_TOKENSFULL: {
        int r = Walk(func, buffer, tokens, n, name, cmd_attr, attr, search);
        if (r == kFound) return 0;
        if (r == kMalformed) {
          SXML_ERR(func, "parse error");
          return 1;
        }
        state.ntokens = 0;
        break;
      }
      case SXML_ERROR_XMLINVALID: {
        fprintf(stderr, "Error while parsing line %d:\n",
                lineno + count_lines(buffer, state.bufferpos));
        int shown = static_cast<int>(std::min<uint32_t>(72, bufferlen - state.bufferpos));
        fprintf(stderr, "%.*s\n", shown, buffer + state.bufferpos);
        SXML_ERR(func, "SXML_ERROR_XMLINVALID");
        return 1;
      }
      default:
        SXML_ERR(func, "other error");
        return 1;
    }
  }
}

int LookupFile(const char* func, const char* path, const char* name, const char* cmd_attr,
               char* attr) {
  FILE* fp = path ? fopen(path, "rbe") : nullptr;
  if (!fp) {
    SXML_SAY(func, "File open fiaied");
    return 1;
  }
  int r = Lookup(func, [fp](char* dst, size_t max) { return fread(dst, 1, max, fp); }, name,
                 cmd_attr, attr);
  fclose(fp);
  return r;
}

}  // namespace

void sxml_init(sxml_t* state) {
  if (!state) return;
  state->bufferpos = 0;
  state->ntokens = 0;
  state->taglevel = 0;
}

sxmlerr_t sxml_parse(sxml_t* state, const char* buffer, uint32_t bufferlen, sxmltok_t tokens[],
                     uint32_t num_tokens) {
  if (!state || (!buffer && bufferlen) || (!tokens && num_tokens)) return SXML_ERROR_XMLINVALID;
  for (;;) {
    uint32_t p = state->bufferpos;
    if (p > bufferlen) return SXML_ERROR_XMLINVALID;
    const bool inContent = state->taglevel > 0;
    Tokenizer t(buffer, bufferlen, tokens, num_tokens, *state);
    Step s;
    if (!inContent) {
      while (p < bufferlen && IsSpace(buffer[p])) ++p;
      state->bufferpos = p;  // white space between constructs needs no token
      if (bufferlen - p <= 2) return SXML_ERROR_BUFFERDRY;
      if (buffer[p] != '<') return SXML_ERROR_XMLINVALID;
      if (buffer[p + 1] == '!') s = t.Doctype(p);
      else if (buffer[p + 1] == '?') s = t.Instruction(p);
      else s = t.StartTag(p);
    } else if (p >= bufferlen) {
      return SXML_ERROR_BUFFERDRY;
    } else if (buffer[p] != '<') {
      s = t.Chars(p, '<');
    } else if (bufferlen - p <= 2) {
      return SXML_ERROR_BUFFERDRY;
    } else if (buffer[p + 1] == '/') {
      s = t.EndTag(p);
    } else if (buffer[p + 1] == '?') {
      s = t.Instruction(p);
    } else if (buffer[p + 1] == '!') {
      s = buffer[p + 2] == '-' ? t.Delimited(p, "<!--", "-->", SXML_COMMENT)
                               : t.Delimited(p, "<![CDATA[", "]]>", SXML_CDATA);
    } else {
      s = t.StartTag(p);
    }
    if (s == Step::kDry) return SXML_ERROR_BUFFERDRY;
    if (s == Step::kInvalid) return SXML_ERROR_XMLINVALID;

    sxml_t& next = t.state();
    if (next.ntokens > num_tokens) {
      // Retry with an empty array, unless the construct alone is too big for it.
      if (state->ntokens > 0) return SXML_ERROR_TOKENSFULL;
      next.bufferpos = p;
      *state = next;
      return SXML_ERROR_TOKENSFULL;
    }
    next.bufferpos = p;
    *state = next;
    if (state->taglevel == 0 && (inContent || t.opened())) return SXML_SUCCESS;
  }
}

int ParseXmlGetCmdAttr(const char* path, const char* name, const char* cmd_attr, char* attr) {
  if (!name || !cmd_attr || !attr) return 1;
  return LookupFile(__func__, path, name, cmd_attr, attr);
}

int ParseXmlGetTokenAttr(const char* path, const char* name, char* attr) {
  if (!name || !attr) return 1;
  return LookupFile(__func__, path, name, nullptr, attr);
}

int ParseXmlGetCmdAttrFrom(const MIO_XmlReadFn& read, const char* name, const char* cmd_attr,
                           char* attr) {
  if (!read || !name || !cmd_attr || !attr) return 1;
  return Lookup("ParseXmlGetCmdAttr", read, name, cmd_attr, attr);
}

int ParseXmlGetTokenAttrFrom(const MIO_XmlReadFn& read, const char* name, char* attr) {
  if (!read || !name || !attr) return 1;
  return Lookup("ParseXmlGetTokenAttr", read, name, nullptr, attr);
}

void GetTokenName(const char* buffer, const sxmltok_t* token, char* name) {
  if (!name) return;
  name[0] = '\0';
  if (!buffer || !token || token->endpos < token->startpos) return;
  size_t n = std::min<size_t>(token->endpos - token->startpos, MIO_XML_ATTR_LEN - 1);
  memcpy(name, buffer + token->startpos, n);
  name[n] = '\0';
}

int count_lines(const char* buffer, uint32_t bufferlen) {
  if (!buffer) return 0;
  return static_cast<int>(std::count(buffer, buffer + bufferlen, '\n'));
}
