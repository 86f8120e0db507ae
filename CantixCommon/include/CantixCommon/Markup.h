#pragma once
// CMarkup: the XML document of the whole client (song catalogue, lyric files, layouts, settings).
//
// A document is one wide string holding the whole markup plus an array of element positions into it; no node
// objects are built. Navigation moves three cursors (parent, main, child) over the array; every edit replaces
// one span of the text and shifts the stored positions, so the document stays parsed without a new parse.
// Parsing is lenient: any text gives a tree, the first problem is described in GetError() with its offset and
// IsWellFormed() tells the state. Only the five XML entities, the HTML 4 character entities and numeric
// references are ever expanded; nothing is fetched, so entity-expansion and external-entity attacks have
// nothing to work with.
//
// Text in memory holds one code point per wchar_t; files are read and written in any code page, UTF-8 or
// UTF-16 through the platform's converters. An object is used by one thread at a time; the statics keep no
// state. No exception leaves the class.
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef std::wstring MCD_STR;

// A wide C-string argument: takes a pointer (null allowed) or a string.
struct MCD_CSTR {
  MCD_CSTR() = default;
  MCD_CSTR(const wchar_t* p) : pcsz(p) {}
  MCD_CSTR(const std::wstring& s) : pcsz(s.c_str()) {}
  operator const wchar_t*() const { return pcsz; }
  const wchar_t* pcsz = nullptr;
};

class CMarkup {
 public:
  // Document flags.
  enum MarkupDocFlags {
    MDF_UTF16LEFILE = 1,
    MDF_UTF8PREAMBLE = 4,
    MDF_IGNORECASE = 8,
    MDF_READFILE = 0x10,
    MDF_WRITEFILE = 0x20,
    MDF_APPENDFILE = 0x40,
    MDF_UTF16BEFILE = 0x80,
  };
  // Element-adding and escaping flags.
  enum MarkupNodeFlags {
    MNF_WITHCDATA = 1,
    MNF_WITHNOLINES = 2,
    MNF_WITHXHTMLSPACE = 4,
    MNF_WITHREFS = 8,
    MNF_WITHNOEND = 0x10,
    MNF_ESCAPEQUOTES = 0x100,
    MNF_NONENDED = 0x100000,
    MNF_ILLDATA = 0x200000,
  };
  // Node types.
  enum MarkupNodeType {
    MNT_ELEMENT = 1,
    MNT_TEXT = 2,
    MNT_WHITESPACE = 4,
    MNT_CDATA_SECTION = 8,
    MNT_PROCESSING_INSTRUCTION = 16,
    MNT_COMMENT = 32,
    MNT_DOCUMENT_TYPE = 64,
    MNT_EXCLUDE_WHITESPACE = 123,
    MNT_LONE_END_TAG = 128,
    MNT_NODE_ERROR = 32768,
  };

  CMarkup();
  explicit CMarkup(MCD_CSTR szDoc);
  explicit CMarkup(int nFlags);
  CMarkup(const CMarkup& markup);
  CMarkup& operator=(const CMarkup& markup);
  ~CMarkup();

  // Document.
  bool SetDoc(const wchar_t* pDoc);
  bool SetDoc(const MCD_STR& strDoc);
  bool SetDoc(MCD_STR&& strDoc);  // takes the text over instead of copying it
  const MCD_STR& GetDoc() const { return m_strDoc; }
  bool IsWellFormed();
  MCD_STR GetError() const { return m_strResult; }
  int GetDocFlags() const { return m_nDocFlags; }
  void SetDocFlags(int nFlags) { m_nDocFlags = nFlags; }
  void InitDocFlags() { m_nDocFlags = 0; }
  bool Load(MCD_CSTR szFileName);
  bool Save(MCD_CSTR szFileName);

  // Cursors.
  void ResetPos() { x_SetPos(0, 0, 0); }
  void ResetMainPos();
  void ResetChildPos() { x_SetPos(m_iPosParent, m_iPos, 0); }
  bool FindElem(MCD_CSTR szName = MCD_CSTR());
  bool FindChildElem(MCD_CSTR szName = MCD_CSTR());
  bool IntoElem();
  bool OutOfElem();
  int FindNode(int nType = 0);
  int GetNodeType() const { return m_nNodeType; }
  bool SavePos(MCD_CSTR szPosName = MCD_CSTR(L""), int nMap = 0);
  bool RestorePos(MCD_CSTR szPosName = MCD_CSTR(L""), int nMap = 0);
  bool SetMapSize(int nSize, int nMap = 0);

  // Reading.
  MCD_STR GetTagName() const;
  MCD_STR GetChildTagName() const { return x_GetTagName(m_iPosChild); }
  MCD_STR GetAttrib(MCD_CSTR szAttrib) const { return x_GetAttrib(m_iPos, szAttrib); }
  MCD_STR GetChildAttrib(MCD_CSTR szAttrib) const { return x_GetAttrib(m_iPosChild, szAttrib); }
  MCD_STR GetAttribName(int n) const;
  MCD_STR GetData() const;
  MCD_STR GetChildData() const { return x_GetData(m_iPosChild); }
  MCD_STR GetElemContent() const { return x_GetElemContent(m_iPos); }
  MCD_STR GetSubDoc() const { return x_GetSubDoc(m_iPos); }
  MCD_STR GetChildSubDoc() const { return x_GetSubDoc(m_iPosChild); }
  MCD_STR GetElemPath() const { return x_GetPath(m_iPos); }

  // Editing.
  bool AddElem(MCD_CSTR szName, MCD_CSTR szData = MCD_CSTR(), int nFlags = 0) { return x_AddElem(szName, szData, nFlags); }
  bool InsertElem(MCD_CSTR szName, MCD_CSTR szData = MCD_CSTR(), int nFlags = 0) { return x_AddElem(szName, szData, nFlags | MNF_INSERT); }
  bool AddChildElem(MCD_CSTR szName, MCD_CSTR szData = MCD_CSTR(), int nFlags = 0) { return x_AddElem(szName, szData, nFlags | MNF_CHILD); }
  bool InsertChildElem(MCD_CSTR szName, MCD_CSTR szData = MCD_CSTR(), int nFlags = 0) { return x_AddElem(szName, szData, nFlags | MNF_INSERT | MNF_CHILD); }
  bool AddElem(MCD_CSTR szName, int nValue, int nFlags = 0) { return x_AddElem(szName, nValue, nFlags); }
  bool InsertElem(MCD_CSTR szName, int nValue, int nFlags = 0) { return x_AddElem(szName, nValue, nFlags | MNF_INSERT); }
  bool AddChildElem(MCD_CSTR szName, int nValue, int nFlags = 0) { return x_AddElem(szName, nValue, nFlags | MNF_CHILD); }
  bool InsertChildElem(MCD_CSTR szName, int nValue, int nFlags = 0) { return x_AddElem(szName, nValue, nFlags | MNF_INSERT | MNF_CHILD); }
  bool AddAttrib(MCD_CSTR szAttrib, MCD_CSTR szValue) { return x_SetAttrib(m_iPos, szAttrib, szValue, 0); }
  bool AddChildAttrib(MCD_CSTR szAttrib, MCD_CSTR szValue) { return x_SetAttrib(m_iPosChild, szAttrib, szValue, 0); }
  bool AddAttrib(MCD_CSTR szAttrib, int nValue) { return x_SetAttrib(m_iPos, szAttrib, nValue, 0); }
  bool AddChildAttrib(MCD_CSTR szAttrib, int nValue) { return x_SetAttrib(m_iPosChild, szAttrib, nValue, 0); }
  bool SetAttrib(MCD_CSTR szAttrib, MCD_CSTR szValue, int nFlags = 0) { return x_SetAttrib(m_iPos, szAttrib, szValue, nFlags); }
  bool SetChildAttrib(MCD_CSTR szAttrib, MCD_CSTR szValue, int nFlags = 0) { return x_SetAttrib(m_iPosChild, szAttrib, szValue, nFlags); }
  bool SetAttrib(MCD_CSTR szAttrib, int nValue, int nFlags = 0) { return x_SetAttrib(m_iPos, szAttrib, nValue, nFlags); }
  bool SetChildAttrib(MCD_CSTR szAttrib, int nValue, int nFlags = 0) { return x_SetAttrib(m_iPosChild, szAttrib, nValue, nFlags); }
  bool SetData(MCD_CSTR szData, int nFlags = 0) { return x_SetData(m_iPos, szData, nFlags); }
  bool SetChildData(MCD_CSTR szData, int nFlags = 0) { return x_SetData(m_iPosChild, szData, nFlags); }
  bool SetData(int nValue) { return x_SetData(m_iPos, nValue); }
  bool SetChildData(int nValue) { return x_SetData(m_iPosChild, nValue); }
  bool SetElemContent(MCD_CSTR szContent) { return x_SetElemContent(szContent); }
  bool AddSubDoc(MCD_CSTR szSubDoc) { return x_AddSubDoc(szSubDoc, 0); }
  bool InsertSubDoc(MCD_CSTR szSubDoc) { return x_AddSubDoc(szSubDoc, MNF_INSERT); }
  bool AddChildSubDoc(MCD_CSTR szSubDoc) { return x_AddSubDoc(szSubDoc, MNF_CHILD); }
  bool InsertChildSubDoc(MCD_CSTR szSubDoc) { return x_AddSubDoc(szSubDoc, MNF_CHILD | MNF_INSERT); }
  bool AddNode(int nType, MCD_CSTR szText) { return x_AddNode(nType, szText, 0); }
  bool InsertNode(int nType, MCD_CSTR szText) { return x_AddNode(nType, szText, MNF_INSERT); }
  bool RemoveElem();
  bool RemoveChildElem();
  bool RemoveNode();

  // Escaping and encodings.
  static MCD_STR EscapeText(MCD_CSTR szText, int nFlags = 0);
  static MCD_STR UnescapeText(MCD_CSTR szText, int nTextLength = -1);
  static MCD_STR x_EncodeCDATASection(MCD_CSTR szData);
  static bool x_CreateNode(MCD_STR& strNode, int nNodeType, MCD_CSTR szText);
  static MCD_STR GetDeclaredEncoding(MCD_CSTR szDoc);
  static int x_GetEncodingCodePage(MCD_CSTR pszEncoding);
  // Converts `source` (bytes of `fromEncoding`, or wide text for "UTF-16") into `toEncoding`; the result is
  // bytes for 8-bit targets and wide text for "UTF-16". `usedDefault` tells whether a character had no mapping.
  static bool x_ConvertEncoding(const std::string& sourceBytes, const MCD_STR& fromEncoding, const MCD_STR& toEncoding,
                                std::string& outBytes, bool* usedDefault);
  static bool DetectUTF8(const char* pText, int nTextLen, int* pnNonASCII = nullptr);
  static int DecodeCharUTF8(const char*& pszUTF8, const char* pszUTF8End = nullptr);
  static void EncodeCharUTF8(int nUChar, char* pszUTF8, int& nUTF8Len);
  static int DecodeCharUTF16(const unsigned short*& pwszUTF16, const unsigned short* pszUTF16End = nullptr);
  static void EncodeCharUTF16(int nUChar, unsigned short* pwszUTF16, int& nUTF16Len);
  static int UTF8To16(unsigned short* pwszUTF16, const char* pszUTF8, int nUTF8Count);
  static int UTF16To8(char* pszUTF8, const unsigned short* pwszUTF16, int nUTF8Count);
  static bool x_EndianSwapRequired(int nDocFlags);
  static void x_EndianSwapUTF16(unsigned short* pBuffer, int nCharLen);
  static bool ReadTextFile(MCD_CSTR szFileName, MCD_STR& strDoc, MCD_STR* pstrResult = nullptr, int* pnDocFlags = nullptr,
                           MCD_STR* pstrEncoding = nullptr);
  static bool WriteTextFile(MCD_CSTR szFileName, const MCD_STR& strDoc, MCD_STR* pstrResult = nullptr,
                            int* pnDocFlags = nullptr, MCD_STR* pstrEncoding = nullptr);

  // Internal element records, public for the inline wrappers and callers that work on indexes.
  struct ElemPos {
    int nStart = 0;
    int nLength = 0;
    int nStartTagLen = 0;
    int nEndTagLen = 0;
    int nFlags = 0;
    int iElemParent = 0;
    int iElemChild = 0;
    int iElemNext = 0;
    int iElemPrev = 0;
    int Level() const { return nFlags & 0xFFFF; }
    void SetLevel(int n) { nFlags = (nFlags & ~0xFFFF) | (n & 0xFFFF); }
    bool IsEmptyElement() const { return (nFlags & EP_EMPTY) != 0; }
    int StartContent() const { return nStart + nStartTagLen; }
    int ContentLen() const { return nLength - nStartTagLen - nEndTagLen; }
    int StartAfter() const { return nStart + nLength; }
  };
  enum ElemPosFlags {
    EP_EMPTY = 0x10000,
    EP_FIRST = 0x80000,
    EP_UNENDED = 0x100000,
    EP_RELEASED = 0x20000,
    EP_ILLDATA = 0x200000,
    EP_ILLFORMED = 0x800000,
  };
  struct TokenPos;
  struct NodePos;

  MCD_STR x_GetTagName(int iPos) const;
  MCD_STR x_GetAttrib(int iPos, MCD_CSTR pAttrib) const;
  MCD_STR x_GetData(int iPos) const;
  MCD_STR x_GetElemContent(int iPos) const;
  MCD_STR x_GetSubDoc(int iPos) const;
  MCD_STR x_GetPath(int iPos) const;
  // The number of iPos among its parent's children of the same name (1 for the first).
  int x_PathNumber(int iPos) const;
  int x_FindElem(int iPosParent, int iPos, MCD_CSTR szPath) const;
  static int x_Hash(const wchar_t* p, int nSize);
  static MCD_STR x_IntToStr(int n);

 private:
  static constexpr int MNF_REPLACE = 0x1000;
  static constexpr int MNF_INSERT = 0x2000;
  static constexpr int MNF_CHILD = 0x4000;
  struct SavedPos {
    MCD_STR strName;
    int iPos = 0;
    int nKind = 0;  // 1 main, 2 child, 3 parent
  };
  struct SavedPosMap {
    explicit SavedPosMap(int nSize) : buckets(nSize) {}
    std::vector<std::vector<SavedPos>> buckets;
  };

  ElemPos& ELEM(int i) { return m_segments[i >> 16][i & 0xFFFF]; }
  const ElemPos& ELEM(int i) const { return m_segments[i >> 16][i & 0xFFFF]; }
  bool x_AllocPosArray(int nNewSize = 0);
  int x_GetFreePos();
  void x_SetPos(int iPosParent, int iPos, int iPosChild);
  bool x_ParseDoc();
  bool x_ParseCleanDoc();  // x_ParseDoc of a text already free of no-break spaces
  // Parses `len` units of `text` as children of record `iPosOrigin` with levels from `nLevel`; offsets are
  // relative to `text`. Returns the first problem's message (empty when none).
  MCD_STR x_ParseElem(int iPosOrigin, const wchar_t* text, int len, int nLevel);
  bool x_HasNames(const wchar_t* tok, int tokLen, const wchar_t* name) const;
  int x_ReleaseSubDoc(int iPos);
  void x_ReleasePos(int iPos);
  void x_LinkElem(int iPosParent, int iPosBefore, int iPos);
  void x_UnlinkElem(int iPos);
  void x_Adjust(int iPosParent, int nOffset, int nShift);
  void x_ShiftSubtree(int iPos, int nShift, int nLevelShift);
  void x_DocChange(int nLeft, int nReplace, const MCD_STR& strInsert);
  int x_InsertNew(int iPosParent, int iPosRel, MCD_STR strInsert, int nFlags, int* pnNodeOffset = nullptr);
  bool x_AddElem(MCD_CSTR szName, MCD_CSTR szValue, int nFlags);
  bool x_AddElem(MCD_CSTR szName, int nValue, int nFlags);
  bool x_SetAttrib(int iPos, MCD_CSTR szAttrib, MCD_CSTR szValue, int nFlags);
  bool x_SetAttrib(int iPos, MCD_CSTR szAttrib, int nValue, int nFlags);
  bool x_SetData(int iPos, MCD_CSTR szData, int nFlags);
  bool x_SetData(int iPos, int nValue);
  bool x_SetElemContent(MCD_CSTR szContent);
  bool x_AddSubDoc(MCD_CSTR szSubDoc, int nFlags);
  bool x_AddNode(int nNodeType, MCD_CSTR szText, int nFlags);
  void x_RemoveElem(int iPos);
  void x_CheckIllData(int iPosParent);
  SavedPosMap* x_GetMap(int nMap, bool bCreate);

  // The last attribute read by GetAttribName, so that walking the attributes in order does not rescan the tag.
  // `amp` is the offset of the value's first "&" (its end when none; -1 when not looked for), `seen` has a bit
  // per name hash of the attributes before it (all bits when unknown), `bit` that of this name.
  struct AttribCache {
    unsigned version = 0;
    int tagStart = -1;
    int n = -1;
    int next = 0;
    int nameL = 0;
    int nameLen = 0;
    int valueL = 0;
    int valueLen = 0;
    int amp = -1;
    uint64_t seen = 0;
    uint64_t bit = 0;
  };

  MCD_STR m_strDoc;
  unsigned m_nDocVersion = 1;
  mutable AttribCache m_attribCache;
  // Per element index: the document version its path number was found in, and that number (its place among the
  // siblings of its name). A sibling list is numbered whole on first need, so walking a wide list with paths
  // stays linear.
  mutable std::vector<std::pair<unsigned, int>> m_pathNumbers;
  MCD_STR m_strResult;
  int m_iPosParent = 0;
  int m_iPos = 0;
  int m_iPosChild = 0;
  int m_iPosFree = 1;
  int m_nNodeType = 0;
  int m_nNodeOffset = 0;
  int m_nNodeLength = 0;
  int m_nDocFlags = 0;
  std::vector<std::unique_ptr<ElemPos[]>> m_segments;
  int m_nPosAlloc = 0;
  std::vector<std::unique_ptr<SavedPosMap>> m_maps;
  std::vector<int> m_mapSizes;
};
