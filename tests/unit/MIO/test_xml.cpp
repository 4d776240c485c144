// XML tokenizer (whole and piecewise input) and the CommandConfig lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MIO/MIO_Xml.h"

namespace {

struct Tok {
  int type;
  int size;
  std::string text;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.type << "," << t.size << ",\"" << t.text << "\"}";
}

struct TokRun {
  sxmlerr_t end;
  std::vector<Tok> toks;
};

// Feeds `doc` `piece` bytes at a time as a caller of the tokenizer must, with an array of
// `cap` tokens; stops at the first result that more input cannot change.
TokRun Tokenize(const std::string& doc, size_t piece, uint32_t cap = 64) {
  TokRun run;
  std::string window;
  size_t fed = 0;
  std::vector<sxmltok_t> toks(cap);
  sxml_t st;
  sxml_init(&st);
  auto take = [&] {
    for (uint32_t i = 0; i < std::min(st.ntokens, cap); ++i) {
      const sxmltok_t& t = toks[i];
      run.toks.push_back({t.type, t.size, window.substr(t.startpos, t.endpos - t.startpos)});
    }
  };
  for (;;) {
    sxmlerr_t r = sxml_parse(&st, window.data(), static_cast<uint32_t>(window.size()), toks.data(), cap);
    if (r == SXML_ERROR_TOKENSFULL) {
      take();
      st.ntokens = 0;
      continue;
    }
    if (r == SXML_ERROR_BUFFERDRY && fed < doc.size()) {
      take();
      st.ntokens = 0;
      window.erase(0, st.bufferpos);
      st.bufferpos = 0;
      size_t n = std::min(piece, doc.size() - fed);
      window += doc.substr(fed, n);
      fed += n;
      continue;
    }
    take();
    run.end = r;
    return run;
  }
}

const char kDoc[] =
    "<?xml version=\"1.0\" encoding='UTF-8'?>\n"
    "<!DOCTYPE cfg [ <!ENTITY x \"y\"> ]>\n"
    "<Root a=\"1&amp;2\" b = 'q'>\n"
    "  <!-- a comment -->\n"
    "  <CommandConfig><CmdName>Set</CmdName><Data>1-2-3</Data><Empty/></CommandConfig>\n"
    "  <![CDATA[<raw>]]>text &lt; more\n"
    "  <é:n x='é'/>\n"
    "</Root >";

TEST(SxmlTokenizer, TokensOfADocument) {
  TokRun r = Tokenize(kDoc, sizeof kDoc);
  EXPECT_EQ(r.end, SXML_SUCCESS);
  std::vector<Tok> want = {
      {SXML_INSTRUCTION, 4, "xml"},   {SXML_CDATA, 0, "version"},  {SXML_CHARACTER, 0, "1.0"},
      {SXML_CDATA, 0, "encoding"},    {SXML_CHARACTER, 0, "UTF-8"},
      {SXML_DOCTYPE, 0, " cfg [ <!ENTITY x \"y\"> "},
      {SXML_STARTTAG, 6, "Root"},     {SXML_CDATA, 0, "a"},        {SXML_CHARACTER, 0, "1"},
      {SXML_CHARACTER, 0, "&amp;"},   {SXML_CHARACTER, 0, "2"},    {SXML_CDATA, 0, "b"},
      {SXML_CHARACTER, 0, "q"},       {SXML_CHARACTER, 0, "\n  "}, {SXML_COMMENT, 0, " a comment "},
      {SXML_CHARACTER, 0, "\n  "},    {SXML_STARTTAG, 0, "CommandConfig"},
      {SXML_STARTTAG, 0, "CmdName"},  {SXML_CHARACTER, 0, "Set"},  {SXML_ENDTAG, 0, "CmdName"},
      {SXML_STARTTAG, 0, "Data"},     {SXML_CHARACTER, 0, "1-2-3"}, {SXML_ENDTAG, 0, "Data"},
      {SXML_STARTTAG, 0, "Empty"},    {SXML_ENDTAG, 0, "Empty"},   {SXML_ENDTAG, 0, "CommandConfig"},
      {SXML_CHARACTER, 0, "\n  "},    {SXML_CDATA, 0, "<raw>"},    {SXML_CHARACTER, 0, "text "},
      {SXML_CHARACTER, 0, "&lt;"},    {SXML_CHARACTER, 0, " more\n  "},
      {SXML_STARTTAG, 2, "é:n"},      {SXML_CDATA, 0, "x"},        {SXML_CHARACTER, 0, "é"},
      {SXML_ENDTAG, 0, "é:n"},        {SXML_CHARACTER, 0, "\n"},   {SXML_ENDTAG, 0, "Root"},
  };
  EXPECT_EQ(r.toks, want);
}

TEST(SxmlTokenizer, PiecewiseInputGivesTheSameTokens) {
  const TokRun whole = Tokenize(kDoc, sizeof kDoc);
  for (size_t piece : {1, 2, 3, 7, 64}) {
    for (uint32_t cap : {64u, 7u}) {  // 7: the largest construct just fits
      TokRun r = Tokenize(kDoc, piece, cap);
      EXPECT_EQ(r.end, SXML_SUCCESS) << piece << "/" << cap;
      EXPECT_EQ(r.toks, whole.toks) << "pieces of " << piece << ", " << cap << " tokens";
    }
  }
}

TEST(SxmlTokenizer, ConstructLargerThanTheArrayIsConsumed) {
  std::string doc = "<r";
  for (int i = 0; i < 10; ++i) doc += " a" + std::to_string(i) + "='v'";
  doc += "><x>t</x></r>";
  TokRun r = Tokenize(doc, doc.size(), 4);
  EXPECT_EQ(r.end, SXML_SUCCESS);
  ASSERT_GE(r.toks.size(), 4u);
  EXPECT_EQ(r.toks[0], (Tok{SXML_STARTTAG, 20, "r"}));
  // The start tag kept its first four tokens; everything after it is complete.
  std::vector<Tok> tail(r.toks.begin() + 4, r.toks.end());
  EXPECT_EQ(tail, (std::vector<Tok>{{SXML_STARTTAG, 0, "x"}, {SXML_CHARACTER, 0, "t"},
                                    {SXML_ENDTAG, 0, "x"}, {SXML_ENDTAG, 0, "r"}}));
}

TEST(SxmlTokenizer, InvalidAndIncompleteInput) {
  struct Case { const char* doc; sxmlerr_t end; } cases[] = {
      {"x<a/>", SXML_ERROR_XMLINVALID},
      {"<a><</a>", SXML_ERROR_XMLINVALID},
      {"<a b></a>", SXML_ERROR_XMLINVALID},
      {"<a b=1/>", SXML_ERROR_XMLINVALID},
      {"<a b='1'c='2'/>", SXML_ERROR_XMLINVALID},
      {"<a>& no reference here</a>", SXML_ERROR_XMLINVALID},
      {"<a></ b></a>", SXML_ERROR_XMLINVALID},
      {"<a></b c></a>", SXML_ERROR_XMLINVALID},
      {"<a><!-x--></a>", SXML_ERROR_XMLINVALID},
      {"<a><!CDATA[x]]></a>", SXML_ERROR_XMLINVALID},
      {"<?pi x='1' ></a>", SXML_ERROR_XMLINVALID},
      {"<a/ >", SXML_ERROR_XMLINVALID},
      {"<1a/>", SXML_ERROR_XMLINVALID},
      // More input is asked for: a comment in the prolog, an open element, a short reference.
      {"<!-- c --><a/>", SXML_ERROR_BUFFERDRY},
      {"<a><b>text", SXML_ERROR_BUFFERDRY},
      {"<a>&amp", SXML_ERROR_BUFFERDRY},
      {"  ", SXML_ERROR_BUFFERDRY},
      {"<a/>", SXML_SUCCESS},
      {"<a></a>trailing", SXML_SUCCESS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokenize(c.doc, strlen(c.doc)).end, c.end) << c.doc;
    EXPECT_EQ(Tokenize(c.doc, 1).end, c.end) << c.doc << " (bytewise)";
  }
}

class XmlLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/mio_xml_XXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const char* File(const std::string& text) {
    path_ = dir_ + "/cfg.xml";
    std::ofstream(path_, std::ios::binary) << text;
    return path_.c_str();
  }
  // Lookup over the file's bytes handed out `piece` at a time.
  static int FromPieces(const std::string& text, size_t piece, const char* name,
                        const char* cmd_attr, char* attr) {
    size_t at = 0;
    auto read = [&](char* dst, size_t max) {
      size_t n = std::min({piece, max, text.size() - at});
      memcpy(dst, text.data() + at, n);
      at += n;
      return n;
    };
    return cmd_attr ? ParseXmlGetCmdAttrFrom(read, name, cmd_attr, attr)
                    : ParseXmlGetTokenAttrFrom(read, name, attr);
  }
  std::string dir_;
  std::string path_;
};

std::string Config(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<Config>\n" + body + "</Config>\n";
}

TEST_F(XmlLookupTest, FindsTheCommandsValueWholeAndInPieces) {
  const std::string text = Config(
      "  <CommandConfig>\n    <CmdName>A</CmdName>\n  </CommandConfig>\n"
      "  <CommandConfig>\n    <CmdName>B</CmdName>\n    <Other x='1'>no</Other>\n"
      "    <Data>1-2-3</Data>\n  </CommandConfig>\n"
      "  <CommandConfig><CmdName>OverallVersionAndRemark</CmdName><Data>V1.2</Data>"
      "</CommandConfig>\n");
  struct Case { const char* name; const char* attr; int result; const char* value; } cases[] = {
      {"B", "Data", 0, "1-2-3"},
      {"B", "Other", 0, "no"},
      {"OverallVersionAndRemark", "Data", 0, "V1.2"},
      {"A", "Data", 1, ""},  // A has no Data; B's Data is not taken for it
      {"C", "Data", 1, ""},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    char attr[MIO_XML_ATTR_LEN] = "";
    EXPECT_EQ(ParseXmlGetCmdAttr(File(text), c.name, c.attr, attr), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_STREQ(attr, c.value) << c.name;
    }
    for (size_t piece : {1, 5, 100}) {
      char again[MIO_XML_ATTR_LEN] = "";
      EXPECT_EQ(FromPieces(text, piece, c.name, c.attr, again), c.result) << c.name << piece;
      EXPECT_STREQ(again, attr) << c.name << " in pieces of " << piece;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SXML:MIO_Xml.cpp,ParseXmlGetCmdAttr:finded command named [B]\n\n"),
            std::string::npos);
  EXPECT_NE(out.find("attr : [1-2-3]\n\n"), std::string::npos);
  EXPECT_NE(out.find("this level do not match level[2]"), std::string::npos);
}

TEST_F(XmlLookupTest, TextStraddlingWindowsIsFound) {
  for (int pad = 950; pad < 1100; pad += 9) {
    std::string body;
    while (static_cast<int>(body.size()) < pad) body += "<Pad>xxxxxxxx</Pad>";
    body += "<CommandConfig><CmdName>Late</CmdName><Data>" + std::string(40, '7') +
            "</Data></CommandConfig>";
    const std::string text = "<Config>" + body + "</Config>";
    ASSERT_GT(text.size(), 1024u);
    char attr[MIO_XML_ATTR_LEN] = "";
    testing::internal::CaptureStdout();
    int r = ParseXmlGetCmdAttr(File(text), "Late", "Data", attr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0) << pad;
    EXPECT_EQ(std::string(attr), std::string(40, '7')) << pad;
  }
}

TEST_F(XmlLookupTest, ManyAttributeTokensBeforeTheElement) {
  std::string big = "<Header";
  for (int i = 0; i < 70; ++i) big += " k" + std::to_string(i) + "='v'";  // 140 tokens
  big += "/>";
  const std::string text =
      Config(big + "<CommandConfig><CmdName>B</CmdName><Data>9</Data></CommandConfig>");
  char attr[MIO_XML_ATTR_LEN] = "";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseXmlGetCmdAttr(File(text), "B", "Data", attr), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(attr, "9");
}

TEST_F(XmlLookupTest, FailuresGiveOne) {
  char attr[MIO_XML_ATTR_LEN] = "";
  struct Case { std::string text; const char* message; } cases[] = {
      {Config("<CommandConfig><CmdName>B</CmdName><Data/></CommandConfig>"),
       "cannot command name"},
      {"<!-- about --><Config><CommandConfig><CmdName>B</CmdName><Data>1</Data>"
       "</CommandConfig></Config>",
       "SXML ERROR:MIO_Xml.cpp,ParseXmlGetCmdAttr:!(0 < len)\n\n"},
      {"<Config>\n<Bad attr=x/></Config>", "SXML_ERROR_XMLINVALID"},
      {"<Config><Open>" + std::string(1100, 'z') + "</Open></Config>",
       "(bufferlen < BUFFER_MAXLEN)"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseXmlGetCmdAttr(File(c.text), "B", "Data", attr), 1) << c.message;
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (std::string(c.message) == "SXML_ERROR_XMLINVALID") {
      EXPECT_NE(err.find("Error while parsing line 2:\n<Bad attr=x/></Config>"), std::string::npos)
          << err;
    }
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseXmlGetCmdAttr((dir_ + "/missing.xml").c_str(), "B", "Data", attr), 1);
  EXPECT_EQ(ParseXmlGetCmdAttr(nullptr, "B", "Data", attr), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("File open fiaied"), std::string::npos);
}

TEST_F(XmlLookupTest, ElementLookup) {
  const std::string text = Config("<Version>  </Version><Model>0x7B46</Model><Empty/>");
  char attr[MIO_XML_ATTR_LEN] = "";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseXmlGetTokenAttr(File(text), "Model", attr), 0);
  EXPECT_STREQ(attr, "0x7B46");
  EXPECT_EQ(ParseXmlGetTokenAttr(File(text), "Version", attr), 0);
  EXPECT_STREQ(attr, "  ");
  EXPECT_EQ(ParseXmlGetTokenAttr(File(text), "Empty", attr), 1);
  EXPECT_EQ(ParseXmlGetTokenAttr(File(text), "None", attr), 1);
  char again[MIO_XML_ATTR_LEN] = "";
  EXPECT_EQ(FromPieces(text, 1, "Model", nullptr, again), 0);
  EXPECT_STREQ(again, "0x7B46");
  testing::internal::GetCapturedStdout();
}

TEST(XmlHelpers, TokenNameAndLines) {
  std::string text(2000, 'a');
  sxmltok_t t{SXML_CHARACTER, 0, 10, 1990};
  char name[MIO_XML_ATTR_LEN];
  GetTokenName(text.data(), &t, name);
  EXPECT_EQ(strlen(name), 1023u);
  sxmltok_t shortTok{SXML_CHARACTER, 0, 2, 5};
  GetTokenName("abcdefg", &shortTok, name);
  EXPECT_STREQ(name, "cde");
  EXPECT_EQ(count_lines("a\nb\n\nc", 6), 3);
  EXPECT_EQ(count_lines("a\nb\n\nc", 2), 1);
}

}  // namespace
