// CMarkup: edits. Each edit replaces one span of the text and shifts the stored positions after it.
#include <CantixCommon/Markup.h>

#include <algorithm>

#include "markup/MarkupInternal.h"

using namespace markup_internal;

namespace {
// Edits an XML document that is held as one string plus a tree of position records: it adds,
// changes and removes elements, attributes and other nodes. An edit splices its text in through
// x_DocChange and then calls x_Adjust, so that stored starts and lengths match the string again.
// New records are linked only after that shift and removed ones are unlinked before it, or they
// would be moved by mistake. Record 0 stands for the whole document, so index 0 can also mean that
// there is no element. Adding and removing end by setting the current position, which may be a
// node without a record.
const wchar_t kCrLf[] = L"\r\n";
}

void CMarkup::x_ReleasePos(int iPos) {
  ELEM(iPos).nFlags |= EP_RELEASED;
}

int CMarkup::x_ReleaseSubDoc(int iPos) {
  // Marks iPos and its descendants released (saved positions on them stop restoring); no recursion.
  int count = 0;
  int i = iPos;
  while (i) {
    x_ReleasePos(i);
    ++count;
    if (ELEM(i).iElemChild) {
      i = ELEM(i).iElemChild;
      continue;
    }
    // Climb until an element with a next sibling turns up. The climb ends at iPos, so the siblings
    // of iPos itself are not released. Links stay as they are, and a caller can still step to
    // iElemNext afterwards.
    while (i != iPos && !ELEM(i).iElemNext)
      i = ELEM(i).iElemParent;
    if (i == iPos)
      break;
    i = ELEM(i).iElemNext;
  }
  return count;
}

// Call this after the text inside iPosParent has changed by nShift characters at nOffset. It
// leaves nStartTagLen and nEndTagLen alone, so an edit inside a tag must correct those itself.
void CMarkup::x_Adjust(int iPosParent, int nOffset, int nShift) {
  if (!nShift)
    return;
  // The parent and every enclosing element (the document node included) grow or shrink.
  for (int i = iPosParent;; i = ELEM(i).iElemParent) {
    ELEM(i).nLength += nShift;
    if (!i)
      break;
  }
  auto shift = [&](int i) {
    ELEM(i).nStart += nShift;
    x_ShiftSubtree(i, nShift, 0);
  };
  // Children of the parent at or after the change, from the last one backwards.
  int first = ELEM(iPosParent).iElemChild;
  // The first child's iElemPrev holds the last child, which is where the walk begins. Children lie
  // in document order: with starts 5, 9 and 14 and nOffset 9, those at 14 and 9 move and the one
  // at 5 ends the loop.
  for (int c = first ? ELEM(first).iElemPrev : 0; c;) {
    if (ELEM(c).nStart < nOffset)
      break;
    shift(c);
    // The first child must end the walk, because its iElemPrev wraps round to the last child and
    // the shifts would start again.
    c = c == first ? 0 : ELEM(c).iElemPrev;
  }
  // Everything after the parent and after each enclosing element.
  for (int a = iPosParent; a; a = ELEM(a).iElemParent) {
    // No offset test is needed here, since these siblings start behind the end of the parent and
    // so behind the change.
    for (int s = ELEM(a).iElemNext; s; s = ELEM(s).iElemNext)
      shift(s);
  }
}

// Changes only the text and the version count. Stored positions are out of step until x_Adjust has
// run with the same difference in size.
void CMarkup::x_DocChange(int nLeft, int nReplace, const MCD_STR& strInsert) {
  m_strDoc.replace(size_t(nLeft), size_t(nReplace), strInsert);
  ++m_nDocVersion;
}

// Chooses the place, adds line breaks, opens a closed parent where needed, then updates text and
// positions. The result is where the item itself begins, behind any added lead, because callers
// store it as the start of a record. strInsert is a copy, so the caller's string keeps its length
// without the line breaks.
int CMarkup::x_InsertNew(int iPosParent, int iPosRel, MCD_STR strInsert, int nFlags, int* pnNodeOffset) {
  const bool charData = (nFlags & MNF_WITHNOLINES) != 0;
  const bool insert = (nFlags & MNF_INSERT) != 0;
  const bool replace = (nFlags & MNF_REPLACE) != 0;
  const ElemPos parent = ELEM(iPosParent);
  const bool emptyParent = iPosParent && (parent.nFlags & EP_EMPTY);
  const bool unendedParent = iPosParent && (parent.nFlags & EP_UNENDED);
  const int docLen = int(m_strDoc.size());
  int offset;
  int replaceLen = 0;
  // A given node offset wins, then the sibling iPosRel, then the parent's content. For the parent
  // "<a/>" at 0 the offset is 0 + 4 - 2 = 2, which is the slash.
  if (pnNodeOffset)
    offset = *pnNodeOffset;
  else if (iPosRel && !replace)
    offset = insert ? ELEM(iPosRel).nStart : ELEM(iPosRel).StartAfter();
  else if (emptyParent)
    offset = parent.nStart + parent.nStartTagLen - 2;
  else if (unendedParent || insert || replace)
    offset = parent.StartContent();
  else
    offset = parent.StartAfter() - parent.nEndTagLen;
  if (replace && !emptyParent && !unendedParent)
    replaceLen = parent.ContentLen();

  // Step over white space so that the item gets a line of its own behind the previous one. In
  // "<a>\r\n<b/>\r\n</a>" an item added after b moves from 9 to 11. If text follows the white
  // space, the offset stays, so that the text is not split from its leading space.
  if (!charData && !emptyParent && !unendedParent && !replace) {
    int w = offset;
    while (w < docLen && IsWs(m_strDoc[w]))
      ++w;
    if (w == docLen || m_strDoc[w] == L'<')
      offset = w;
  }
  if (!charData)
    strInsert += kCrLf;
  int itemOffset = offset;
  // With "<a/>", the item "<b/>" and no line breaks, the slash at 2 is replaced by "><b/></a". The
  // old closing bracket then ends the new end tag, giving "<a><b/></a>" with the item at 3.
  if (emptyParent || unendedParent) {
    // Open the parent: "<a/>" gets ">" content "</a", a start tag without end gets its end tag.
    MCD_STR name = x_GetTagName(iPosParent);
    MCD_STR lead = emptyParent ? L">" : L"";
    if (!charData)
      lead += kCrLf;
    itemOffset = offset + int(lead.size());
    strInsert = lead + strInsert + L"</" + name + (emptyParent ? L"" : L">");
    if (emptyParent)
      replaceLen = 1;
  } else if (iPosParent && !pnNodeOffset && !iPosRel && !charData && parent.ContentLen() == 0) {
    // An open parent without content, such as "<a></a>", has no line break in front of the item
    // yet. The item then starts at 3 + 2 = 5.
    strInsert = kCrLf + strInsert;
    itemOffset = offset + 2;
  }
  x_DocChange(offset, replaceLen, strInsert);
  x_Adjust(iPosParent, offset, int(strInsert.size()) - replaceLen);
  if (emptyParent || unendedParent) {
    ElemPos& p = ELEM(iPosParent);
    // The start tag has lost its slash, so "<a/>" with 4 characters is now "<a>" with 3. The end
    // tag is the name plus three characters. x_Adjust has already corrected nLength.
    if (emptyParent)
      p.nStartTagLen -= 1;
    p.nEndTagLen = int(x_GetTagName(iPosParent).size()) + 3;
    p.nFlags &= ~(EP_EMPTY | EP_UNENDED);
  }
  return itemOffset;
}

namespace {
int ChildLevel(int iPosParent, int parentLevel) {
  // Top elements get level 0, whatever level the document record holds.
  return iPosParent ? parentLevel + 1 : 0;
}
}  // namespace

bool CMarkup::x_AddElem(MCD_CSTR szName, int nValue, int nFlags) {
  MCD_STR value = IntToStr(nValue);
  return x_AddElem(szName, MCD_CSTR(value), nFlags);
}

// Adds an element next to the current one, or below it with MNF_CHILD. Without a name, without a
// current element for a child, or with data for an element that gets no end tag, it fails before
// anything changes.
bool CMarkup::x_AddElem(MCD_CSTR szName, MCD_CSTR szValue, int nFlags) {
  if (!szName.pcsz || !*szName.pcsz)
    return false;
  const bool child = (nFlags & MNF_CHILD) != 0;
  if (child && !m_iPos)
    return false;
  const bool hasData = szValue.pcsz && *szValue.pcsz;
  if ((nFlags & MNF_WITHNOEND) && hasData)
    return false;
  // An object without records gets its array here. Record 0 is set to span the present text, and
  // free records start at 1 so that 0 is not handed out.
  if (!m_nPosAlloc) {
    x_AllocPosArray(8);
    ELEM(0) = ElemPos();
    ELEM(0).nLength = int(m_strDoc.size());
    m_iPosFree = 1;
  }
  const int iPosParent = child ? m_iPos : m_iPosParent;
  const int iPosRel = child ? m_iPosChild : m_iPos;
  const MCD_STR name = szName.pcsz;
  MCD_STR text;
  int startTagLen, endTagLen, flags = 0;
  // The tag lengths must match the text built here exactly, because content offsets are computed
  // from them. Name "a" with value "1" gives "<a>1</a>": start tag 3, end tag 4, whole length 8.
  if (hasData) {
    text = L"<" + name + L">" +
           ((nFlags & MNF_WITHCDATA) ? x_EncodeCDATASection(szValue) : EscapeText(szValue)) + L"</" + name + L">";
    startTagLen = int(name.size()) + 2;
    endTagLen = int(name.size()) + 3;
  } else if (nFlags & MNF_WITHNOEND) {
    text = L"<" + name + L">";
    startTagLen = int(text.size());
    endTagLen = 0;
    flags = EP_UNENDED;
  } else {
    text = L"<" + name + ((nFlags & MNF_WITHXHTMLSPACE) ? L" />" : L"/>");
    startTagLen = int(text.size());
    endTagLen = 0;
    flags = EP_EMPTY;
  }
  const int offset = x_InsertNew(iPosParent, iPosRel, text, nFlags & MNF_INSERT);
  const int iPos = x_GetFreePos();
  ElemPos& e = ELEM(iPos);
  e.nStart = offset;
  e.nLength = int(text.size());
  e.nStartTagLen = startTagLen;
  e.nEndTagLen = endTagLen;
  e.nFlags = flags;
  e.SetLevel(ChildLevel(iPosParent, ELEM(iPosParent).Level()));
  const int first = ELEM(iPosParent).iElemChild;
  int before;
  // "before" is the sibling to link behind, with 0 for the front. The first child needs its own
  // test: its iElemPrev is the last child, and the new record would end up behind that one.
  if (nFlags & MNF_INSERT)
    before = (!iPosRel || iPosRel == first) ? 0 : ELEM(iPosRel).iElemPrev;
  else
    before = iPosRel ? iPosRel : (first ? ELEM(first).iElemPrev : 0);
  x_LinkElem(iPosParent, before, iPos);
  if (child)
    x_SetPos(m_iPosParent, iPosParent, iPos);
  else
    x_SetPos(iPosParent, iPos, 0);
  return true;
}

bool CMarkup::x_SetAttrib(int iPos, MCD_CSTR szAttrib, int nValue, int nFlags) {
  MCD_STR value = IntToStr(nValue);
  return x_SetAttrib(iPos, szAttrib, MCD_CSTR(value), nFlags);
}

// Changes or adds an attribute in an element's start tag, or in the current processing instruction
// when iPos is the current position. Other node types, position 0 and an empty name are refused.
bool CMarkup::x_SetAttrib(int iPos, MCD_CSTR szAttrib, MCD_CSTR szValue, int nFlags) {
  if (!m_nPosAlloc || !szAttrib.pcsz || !*szAttrib.pcsz)
    return false;
  const bool onNode = iPos == m_iPos && m_nNodeType > MNT_ELEMENT;
  int start, limit;
  if (onNode) {
    if (m_nNodeType != MNT_PROCESSING_INSTRUCTION)
      return false;
    start = m_nNodeOffset + 2;
    limit = m_nNodeOffset + m_nNodeLength;
  } else if (iPos) {
    start = ELEM(iPos).nStart + 1;
    limit = ELEM(iPos).nStart + ELEM(iPos).nStartTagLen;
  } else {
    return false;
  }
  limit = std::min(limit, int(m_strDoc.size()));
  const wchar_t* p = m_strDoc.c_str();
  // The value is written in double quotes, so quotes inside it have to be escaped whatever the
  // caller's flags say.
  const MCD_STR quoted = L"\"" + EscapeText(szValue, nFlags | MNF_ESCAPEQUOTES) + L"\"";
  AttribHit hit;
  int offset, replaceLen;
  MCD_STR text;
  if (ScanAttrib(p, limit, start + NameLen(p, limit, start), szAttrib.pcsz, 0, (m_nDocFlags & MDF_IGNORECASE) != 0,
                 hit)) {
    // An existing value is swapped together with its quotes: going from "1" to "250" replaces 3
    // characters by 5, a shift of 2. An attribute that has only a name gets the equals sign and
    // value right behind that name.
    if (hit.nTokenLen) {
      offset = hit.nTokenL;
      replaceLen = hit.nTokenLen;
      text = quoted;
    } else {
      offset = hit.nNameL + hit.nNameLen;
      replaceLen = 0;
      text = L"=" + quoted;
    }
  } else {
    // On a miss the scan still reports where it stopped, and the attribute goes in there with a
    // leading space. Attribute b with value 1 adds 6 characters.
    offset = hit.nStop;
    replaceLen = 0;
    text = L" " + MCD_STR(szAttrib.pcsz) + L"=" + quoted;
  }
  const int shift = int(text.size()) - replaceLen;
  x_DocChange(offset, replaceLen, text);
  // A node without a record keeps its length in m_nNodeLength, so the adjustment starts at its
  // parent. For an element the adjustment starts at the element itself, which also moves its
  // children.
  if (onNode) {
    m_nNodeLength += shift;
    x_Adjust(m_iPosParent, offset, shift);
  } else {
    ELEM(iPos).nStartTagLen += shift;
    x_Adjust(iPos, offset, shift);
  }
  if (iPos == m_iPos && !onNode)
    m_nNodeLength = ELEM(iPos).nLength;
  return true;
}

// Builds the markup for one node without touching the document, so callers can give up on false
// with nothing changed. A document type is taken as complete markup, while the other types get
// their delimiters here.
bool CMarkup::x_CreateNode(MCD_STR& strNode, int nNodeType, MCD_CSTR szText) {
  const MCD_STR text = szText.pcsz ? szText.pcsz : L"";
  switch (nNodeType) {
    case MNT_ELEMENT:
      strNode = L"<" + text + L"/>";
      return true;
    case MNT_TEXT:
    case MNT_WHITESPACE:
      strNode = EscapeText(szText);
      return true;
    case MNT_CDATA_SECTION:
      // One node has to stay one section, so text with the terminator is refused here, whereas
      // x_EncodeCDATASection splits it.
      if (text.find(L"]]>") != MCD_STR::npos)
        return false;
      strNode = L"<![CDATA[" + text + L"]]>";
      return true;
    case MNT_PROCESSING_INSTRUCTION:
      strNode = L"<?" + text + L"?>";
      return true;
    case MNT_COMMENT:
      strNode = L"<!--" + text + L"-->";
      return true;
    case MNT_DOCUMENT_TYPE:
      strNode = text;
      return true;
  }
  return false;
}

// Cuts each terminator in the data in two, so that neither section contains it whole. The data
// "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>", which reads back as "a]]" followed by ">b".
MCD_STR CMarkup::x_EncodeCDATASection(MCD_CSTR szData) {
  MCD_STR text = szData.pcsz ? szData.pcsz : L"";
  MCD_STR out = L"<![CDATA[";
  size_t from = 0;
  for (size_t at; (at = text.find(L"]]>", from)) != MCD_STR::npos; from = at + 3)
    out += text.substr(from, at - from) + L"]]]]><![CDATA[>";
  out += text.substr(from) + L"]]>";
  return out;
}

bool CMarkup::x_SetData(int iPos, int nValue) {
  MCD_STR value = IntToStr(nValue);
  return x_SetData(iPos, MCD_CSTR(value), 0);
}

bool CMarkup::x_SetData(int iPos, MCD_CSTR szData, int nFlags) {
  if (!m_nPosAlloc)
    return false;
  // The current node has no record, so it is rebuilt as the same type from its stored offset and
  // length. nFlags plays no part in this case.
  if (iPos == m_iPos && m_nNodeType > MNT_ELEMENT) {
    MCD_STR node;
    if (!x_CreateNode(node, m_nNodeType, szData))
      return false;
    x_DocChange(m_nNodeOffset, m_nNodeLength, node);
    x_Adjust(m_iPosParent, m_nNodeOffset, int(node.size()) - m_nNodeLength);
    m_nNodeLength = int(node.size());
    return true;
  }
  // An element with child elements is refused, because their text would be replaced while their
  // records stayed linked.
  if (!iPos || ELEM(iPos).iElemChild)
    return false;
  MCD_STR text = (nFlags & MNF_WITHCDATA) ? x_EncodeCDATASection(szData) : EscapeText(szData, nFlags);
  // This also opens an empty element: "<a/>" with the data "5" becomes "<a>5</a>".
  x_InsertNew(iPos, 0, text, MNF_REPLACE | MNF_WITHNOLINES);
  ELEM(iPos).nFlags &= ~EP_ILLDATA;
  if (iPos == m_iPos)
    m_nNodeLength = ELEM(iPos).nLength;
  return true;
}

// Replaces all content of the current element with markup. Ill-formed content is inserted too, and
// only the result tells the caller about it.
bool CMarkup::x_SetElemContent(MCD_CSTR szContent) {
  if (!m_nPosAlloc || !m_iPos || m_nNodeType != MNT_ELEMENT)
    return false;
  const int iPos = m_iPos;
  for (int c = ELEM(iPos).iElemChild; c; c = ELEM(c).iElemNext)
    x_ReleaseSubDoc(c);
  // The old children have to be off the list before x_InsertNew runs, or x_Adjust would shift
  // records whose text is gone.
  ELEM(iPos).iElemChild = 0;
  const MCD_STR content = szContent.pcsz ? szContent.pcsz : L"";
  // The content is parsed on its own under a temporary record, so the starts count from 0 until
  // the insert offset is known.
  const int iTemp = x_GetFreePos();
  x_ParseElem(iTemp, content.c_str(), int(content.size()), ELEM(iPos).Level() + 1);
  const int tempFlags = ELEM(iTemp).nFlags;
  const int offset = x_InsertNew(iPos, 0, content, MNF_REPLACE | MNF_WITHNOLINES);
  int first = ELEM(iTemp).iElemChild;
  ELEM(iPos).iElemChild = first;
  for (int c = first; c; c = ELEM(c).iElemNext) {
    // The whole sibling chain moves over as it is, and only the parent links and starts change.
    // For "<b/>" put into "<a/>" at 0, the offset is 3 and b goes from 0 to 3.
    ELEM(c).iElemParent = iPos;
    ELEM(c).nStart += offset;
    x_ShiftSubtree(c, offset, 0);
  }
  x_ReleasePos(iTemp);
  ELEM(iPos).nFlags = (ELEM(iPos).nFlags & ~EP_ILLDATA) | (tempFlags & EP_ILLDATA);
  x_SetPos(m_iPosParent, iPos, 0);
  return !(tempFlags & EP_ILLFORMED);
}

// Parses the text under a temporary record, inserts it, then moves the parsed top elements into
// the real parent. Text that is not well formed goes in unchanged and without added line breaks.
bool CMarkup::x_AddSubDoc(MCD_CSTR szSubDoc, int nFlags) {
  const bool child = (nFlags & MNF_CHILD) != 0;
  if (child && !m_iPos)
    return false;
  if (!m_nPosAlloc) {
    x_AllocPosArray(8);
    ELEM(0) = ElemPos();
    ELEM(0).nLength = int(m_strDoc.size());
    m_iPosFree = 1;
  }
  const int iPosParent = child ? m_iPos : m_iPosParent;
  const int iPosRel = child ? m_iPosChild : m_iPos;
  const MCD_STR sub = szSubDoc.pcsz ? szSubDoc.pcsz : L"";
  const int iTemp = x_GetFreePos();
  x_ParseElem(iTemp, sub.c_str(), int(sub.size()), ChildLevel(iPosParent, ELEM(iPosParent).Level()));
  const int tempFlags = ELEM(iTemp).nFlags;
  const int first = ELEM(iTemp).iElemChild;
  const bool wellFormed = first && !(tempFlags & EP_ILLFORMED);
  MCD_STR text = sub;
  int base = 0;
  // Keep only the span from the first to the last top element, which drops a declaration in front.
  // If the first element starts at 9 and the insert offset is 20, its start becomes 9 + 20 - 9 =
  // 20.
  if (wellFormed) {
    const int last = ELEM(first).iElemPrev;
    base = ELEM(first).nStart;
    text = sub.substr(base, ELEM(last).StartAfter() - base);
  }
  const int offset =
      x_InsertNew(iPosParent, iPosRel, text, (nFlags & MNF_INSERT) | (wellFormed ? 0 : MNF_WITHNOLINES));
  const int firstChild = ELEM(iPosParent).iElemChild;
  int before;
  if (nFlags & MNF_INSERT)
    before = (!iPosRel || iPosRel == firstChild) ? 0 : ELEM(iPosRel).iElemPrev;
  else
    before = iPosRel ? iPosRel : (firstChild ? ELEM(firstChild).iElemPrev : 0);
  for (int c = first; c;) {
    // Read the next sibling before x_LinkElem puts this record into another list.
    const int next = ELEM(c).iElemNext;
    ELEM(c).nStart += offset - base;
    x_ShiftSubtree(c, offset - base, 0);
    x_LinkElem(iPosParent, before, c);
    before = c;
    c = next;
  }
  x_ReleasePos(iTemp);
  if (tempFlags & EP_ILLDATA)
    ELEM(iPosParent).nFlags |= EP_ILLDATA;
  if (first) {
    if (child)
      x_SetPos(m_iPosParent, iPosParent, first);
    else
      x_SetPos(iPosParent, first, 0);
  }
  return wellFormed && !ELEM(first).iElemNext;
}

bool CMarkup::x_AddNode(int nNodeType, MCD_CSTR szText, int nFlags) {
  MCD_STR node;
  if (!x_CreateNode(node, nNodeType, szText))
    return false;
  if (!m_nPosAlloc) {
    x_AllocPosArray(8);
    ELEM(0) = ElemPos();
    ELEM(0).nLength = int(m_strDoc.size());
    m_iPosFree = 1;
  }
  const bool lines = nNodeType == MNT_PROCESSING_INSTRUCTION || nNodeType == MNT_COMMENT ||
                     nNodeType == MNT_DOCUMENT_TYPE;
  const bool insert = (nFlags & MNF_INSERT) != 0;
  const int iPosParent = m_iPosParent;
  const bool onNode = m_nNodeType > MNT_ELEMENT;
  int point = insert ? m_nNodeOffset : m_nNodeOffset + m_nNodeLength;
  // With a non-element node current, the place comes from that node's own edges instead of from an
  // element record.
  int offset = x_InsertNew(iPosParent, onNode ? 0 : m_iPos, node, (insert ? MNF_INSERT : 0) | (lines ? 0 : MNF_WITHNOLINES),
                           onNode ? &point : nullptr);
  // Element records follow document order: the new one goes after the last element before it.
  int iPosBefore = m_iPos;
  // When another node is current, m_iPos already names the last element before it, so the default
  // holds for both directions. Only an insert in front of a current element has to step back by
  // one.
  if (!onNode && insert && m_iPos)
    iPosBefore = ELEM(iPosParent).iElemChild == m_iPos ? 0 : ELEM(m_iPos).iElemPrev;
  if (!onNode && !m_iPos && !insert) {
    int first = ELEM(iPosParent).iElemChild;
    iPosBefore = first ? ELEM(first).iElemPrev : 0;
  }
  if (nNodeType == MNT_ELEMENT) {
    const int iPos = x_GetFreePos();
    ElemPos& e = ELEM(iPos);
    e.nStart = offset;
    e.nLength = e.nStartTagLen = int(node.size());
    e.nFlags = EP_EMPTY;
    e.SetLevel(ChildLevel(iPosParent, ELEM(iPosParent).Level()));
    x_LinkElem(iPosParent, iPosBefore, iPos);
    x_SetPos(iPosParent, iPos, 0);
    return true;
  }
  // These nodes get no record. The members hold their place, and m_iPos stays on the last element
  // before them, which later edits rely on.
  m_iPos = iPosBefore;
  m_iPosChild = 0;
  m_nNodeType = nNodeType;
  m_nNodeOffset = offset;
  m_nNodeLength = int(node.size());
  return true;
}

void CMarkup::x_RemoveElem(int iPos) {
  const int iPosParent = ELEM(iPos).iElemParent;
  const int start = ELEM(iPos).nStart;
  int end = ELEM(iPos).StartAfter();
  int w = end;
  const int docLen = int(m_strDoc.size());
  // White space behind the element goes with it when markup or the end follows, so no blank line
  // is left. Removing a from "<a/>\r\n<b/>" cuts 6 characters and b moves from 6 to 0.
  while (w < docLen && IsWs(m_strDoc[w]))
    ++w;
  if (w == docLen || m_strDoc[w] == L'<')
    end = w;
  x_UnlinkElem(iPos);
  x_ReleaseSubDoc(iPos);
  x_DocChange(start, end - start, MCD_STR());
  x_Adjust(iPosParent, start, start - end);
}

bool CMarkup::RemoveElem() {
  if (!m_nPosAlloc || !m_iPos || m_nNodeType != MNT_ELEMENT)
    return false;
  const int iPos = m_iPos;
  // Find the previous sibling before the record is unlinked. For a first child it is 0, since its
  // iElemPrev would give the last child.
  const int prev = ELEM(m_iPosParent).iElemChild == iPos ? 0 : ELEM(iPos).iElemPrev;
  x_RemoveElem(iPos);
  x_SetPos(m_iPosParent, prev, 0);
  return true;
}

bool CMarkup::RemoveChildElem() {
  if (!m_nPosAlloc || !m_iPosChild)
    return false;
  const int iPos = m_iPosChild;
  const int prev = ELEM(m_iPos).iElemChild == iPos ? 0 : ELEM(iPos).iElemPrev;
  x_RemoveElem(iPos);
  x_SetPos(m_iPosParent, m_iPos, prev);
  return true;
}

void CMarkup::x_CheckIllData(int iPosParent) {
  // The parent keeps its ill-data flag only while a stray end tag or malformed node is left in it.
  const ElemPos& parent = ELEM(iPosParent);
  if (!(parent.nFlags & EP_ILLDATA))
    return;
  const int from = iPosParent ? parent.StartContent() : 0;
  const int to = iPosParent ? parent.StartAfter() - parent.nEndTagLen : int(m_strDoc.size());
  TokenPos tok(m_strDoc.c_str(), to, m_nDocFlags);
  tok.nNext = from;
  NodePos node;
  int iNext = parent.iElemChild;
  for (int t; (t = ParseNode(tok, node)) != -2;) {
    if (t == -1 || t == 0)
      return;
    if (t == MNT_ELEMENT && iNext) {
      // If text and records disagree about where the next child starts, the flag is left set.
      if (ELEM(iNext).nStart != node.nStart)
        return;
      // Jump over the whole child, because only nodes directly inside the parent count. The
      // maximum makes sure the scan moves on by at least one character.
      tok.nNext = std::max(ELEM(iNext).StartAfter(), node.nStart + 1);
      iNext = ELEM(iNext).iElemNext;
    }
  }
  ELEM(iPosParent).nFlags &= ~EP_ILLDATA;
}

// Cuts out exactly the node's own span, leaving the white space around it, unlike x_RemoveElem.
bool CMarkup::RemoveNode() {
  if (!m_nPosAlloc || !m_nNodeType)
    return false;
  const int iPosParent = m_iPosParent;
  const int removedType = m_nNodeType;
  int start, len;
  if (removedType == MNT_ELEMENT) {
    if (!m_iPos)
      return false;
    start = ELEM(m_iPos).nStart;
    len = ELEM(m_iPos).nLength;
    x_UnlinkElem(m_iPos);
    x_ReleaseSubDoc(m_iPos);
  } else {
    start = m_nNodeOffset;
    len = m_nNodeLength;
  }
  x_DocChange(start, len, MCD_STR());
  x_Adjust(iPosParent, start, -len);
  // The node before the removed one becomes current.
  const ElemPos& parent = ELEM(iPosParent);
  const int from = iPosParent ? parent.StartContent() : 0;
  // Nodes other than elements have no records to step back through, so the parent's content is
  // read again from its start up to the cut. The last node found there is the previous one.
  TokenPos tok(m_strDoc.c_str(), start, m_nDocFlags);
  tok.nNext = from;
  NodePos node;
  int iLastElem = 0, iNext = parent.iElemChild;
  int lastType = 0, lastStart = 0, lastLen = 0;
  for (int t; (t = ParseNode(tok, node)) != -2;) {
    if (t == MNT_ELEMENT) {
      if (!iNext || ELEM(iNext).nStart != node.nStart)
        break;
      iLastElem = iNext;
      iNext = ELEM(iNext).iElemNext;
      tok.nNext = std::max(ELEM(iLastElem).StartAfter(), node.nStart + 1);
      if (tok.nNext > start)
        break;
    }
    lastType = t == 0 ? MNT_LONE_END_TAG : t == -1 ? MNT_NODE_ERROR : t;
    lastStart = node.nStart;
    lastLen = node.nLength;
  }
  if (lastType == MNT_ELEMENT || !lastType) {
    x_SetPos(iPosParent, iLastElem, 0);
  } else {
    m_iPos = iLastElem;
    m_iPosChild = 0;
    m_nNodeType = lastType;
    m_nNodeOffset = lastStart;
    m_nNodeLength = lastLen;
  }
  // Only the removal of a malformed piece can make the parent clean again, so other removals skip
  // this scan.
  if (removedType == MNT_LONE_END_TAG || removedType == MNT_NODE_ERROR)
    x_CheckIllData(iPosParent);
  return true;
}
