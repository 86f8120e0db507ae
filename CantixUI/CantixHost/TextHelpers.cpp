// Texts the windows show and the names files get.
#include <HBHost/CantixHelpers.h>
#include <win/thread.h>

#include <cwchar>
#include <string>

namespace {

struct Entity {
  wchar_t ch;
  const wchar_t* name;
};
// The characters the escape replaces, with their entity names; line breaks are handled apart.
const Entity kEntities[] = {{L'&', L"&amp;"}, {L'\'', L"&apos;"}, {L'<', L"&lt;"},
                            {L'>', L"&gt;"},  {L'\\', L"&bsol;"}, {L'"', L"&quot;"}};
const wchar_t kBreak[] = L"<br/>";

// Works in one pass and never looks at its own output, so the ampersand of an entity just written
// is not escaped again.
std::wstring Escape(const std::wstring& in) {
  std::wstring out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const wchar_t c = in[i];
    if (c == L'\r' || c == L'\n') {
      // A CR LF pair gives one break, not two. Unescape turns a break into a plain LF, so a round
      // trip does not bring the CR back.
      if (c == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n')
        ++i;
      out += kBreak;
      continue;
    }
    const wchar_t* name = nullptr;
    for (const Entity& e : kEntities)
      if (e.ch == c)
        name = e.name;
    if (name)
      out += name;
    else
      out += c;
  }
  return out;
}

// "&#38;" / "&#x26;" at `at`, for one of the six characters: its length and the character.
size_t NumericEntity(const std::wstring& in, size_t at, wchar_t* ch) {
  if (in.compare(at, 2, L"&#") != 0)
    return 0;
  size_t i = at + 2;
  const bool hex = i < in.size() && (in[i] == L'x' || in[i] == L'X');
  if (hex)
    ++i;
  const size_t digitsAt = i;
  unsigned long value = 0;
  // At most eight digits are read, which keeps the value within 32 bits even in hex. A ninth digit
  // then stands where the semicolon is expected, and the entity is refused.
  for (; i < in.size() && i - digitsAt < 8; ++i) {
    const wchar_t c = in[i];
    int digit = -1;
    if (c >= L'0' && c <= L'9')
      digit = c - L'0';
    else if (hex && c >= L'a' && c <= L'f')
      digit = c - L'a' + 10;
    else if (hex && c >= L'A' && c <= L'F')
      digit = c - L'A' + 10;
    if (digit < 0)
      break;
    value = value * (hex ? 16 : 10) + unsigned(digit);
  }
  if (i == digitsAt || i >= in.size() || in[i] != L';')
    return 0;
  // In "&#x26;" the digits 26 give 38, the ampersand, and a length of 6. Other characters are
  // refused, so "&#65;" stays as written.
  for (const Entity& e : kEntities) {
    if (static_cast<unsigned long>(e.ch) == value) {
      *ch = e.ch;
      return i + 1 - at;
    }
  }
  return 0;
}

// Decoded characters are not read again: "&amp;lt;" becomes "&lt;" and not "<". An ampersand that
// starts no known entity is copied as it is.
std::wstring Unescape(const std::wstring& in) {
  std::wstring out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in[i] == L'&') {
      bool matched = false;
      for (const Entity& e : kEntities) {
        const size_t n = wcslen(e.name);
        if (in.compare(i, n, e.name) == 0) {
          out += e.ch;
          i += n;
          matched = true;
          break;
        }
      }
      if (matched)
        continue;
      wchar_t ch = 0;
      if (const size_t n = NumericEntity(in, i, &ch)) {
        out += ch;
        i += n;
        continue;
      }
    } else if (in.compare(i, wcslen(kBreak), kBreak) == 0) {
      out += L'\n';
      i += wcslen(kBreak);
      continue;
    }
    out += in[i++];
  }
  return out;
}

}  // namespace

void ConvertHtmlEntities(CString& text, BOOL escape) {
  text = escape ? Escape(text.str()) : Unescape(text.str());
}

// Removes the tags together with what they enclose: "a[em]e1[/em]b" becomes "ab". An opening tag
// without a closing one stays, with all that follows it.
void StripEmTags(CString& text) {
  std::wstring s = text.str();
  for (size_t from = 0;;) {
    const size_t open = s.find(L"[em]", from);
    if (open == std::wstring::npos)
      break;
    const size_t close = s.find(L"[/em]", open + 4);
    if (close == std::wstring::npos)
      break;
    s.erase(open, close + 5 - open);
    // The search goes on at the join; the text before it is not searched again.
    from = open;
  }
  text = s;
}

// Drops control characters and those Windows forbids in file names. Blanks at the end stay, and
// the result can be empty, so the caller needs a name to fall back on.
void SanitizeFileName(CString& name) {
  const std::wstring& in = name.str();
  std::wstring out;
  out.reserve(in.size());
  for (const wchar_t c : in) {
    if (c < 0x20 || c == 0x7F || wcschr(L"<>\\\"/:*?|", c))
      continue;
    out += c;
  }
  // The blanks are trimmed after the removal, so a removed character cannot leave blanks in front: a name cleaned
  // once stays as it is (the catalogue cleans the names it reads on every load).
  out.erase(0, out.find_first_not_of(L" \t"));
  // Checked after the removal because that can produce these names: "<..>" is ".." by now, which
  // would mean the parent folder.
  if (out == L"." || out == L"..")
    out.clear();
  name = out;
}

// Numbers are not padded, so stamps do not sort by time as text, and two calls within one second
// give the same stamp.
CString GetLocalTimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  CString stamp;
  stamp.Format(L"%d_%d_%d_%d_%d_%d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  return stamp;
}

// 3725 seconds give "01:02:05" with hours and "62:05" without: minutes run past 59 when no hours
// are shown.
void FormatSecondsAsClock(CString& text, ULONGLONG seconds, BOOL withHours) {
  const ULONGLONG hours = seconds / 3600;
  if (withHours && hours > 0)
    text.Format(L"%02I64u:%02I64u:%02I64u", hours, (seconds / 60) % 60, seconds % 60);
  else
    text.Format(L"%02I64u:%02I64u", seconds / 60, seconds % 60);
}
