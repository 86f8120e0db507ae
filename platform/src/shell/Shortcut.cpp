// Shortcuts as desktop entries (.desktop files).
#include <unistd.h>

#include <vector>

#include <win/file.h>
#include <win/shell.h>

#include "file/FileInternal.h"
#include "kernel/Utf8.h"

namespace {

// Writes and deletes shortcuts as desktop entry text files. CreateShortcut refuses control
// characters, turns the target and each argument into an Exec word, escapes the other values and
// writes the whole text in one go. DeleteShortcut maps its path through the same EntryPath, so the
// name given at creation, even one ending in ".lnk", finds the file again.
std::string EntryPath(const std::wstring& path) {
  std::string p = win::ToNativePath(path);
  std::string last = win::detail::LastComponent(p);
  size_t dot = last.find_last_of('.');
  // A dot in first place starts a hidden name, not an extension. "Player.LNK" becomes
  // "Player.desktop", while "notes.v2" keeps its ending and becomes "notes.v2.desktop".
  if (dot != std::string::npos && dot > 0) {
    std::string ext = last.substr(dot);
    for (auto& c : ext)
      c = char(tolower(static_cast<unsigned char>(c)));
    if (ext == ".desktop")
      return p;
    if (ext == ".lnk")
      return p.substr(0, p.size() - ext.size()) + ".desktop";
  }
  return p + ".desktop";
}

// A desktop entry holds one key per line, so a line break inside a value would begin a new key.
bool HasControl(const std::wstring& s) {
  for (wchar_t c : s)
    if (c < L' ' || c == 0x7F)
      return true;
  return false;
}

// Windows command-line words: blanks separate, double quotes group, \" is a quote.
std::vector<std::string> SplitArgs(const std::wstring& args) {
  std::vector<std::string> out;
  std::wstring cur;
  // any records that a word has begun even if cur is empty, so "" yields an empty argument while a
  // run of blanks yields none.
  bool inQuotes = false, any = false;
  for (size_t i = 0; i < args.size(); ++i) {
    wchar_t c = args[i];
    if (c == L'\\' && i + 1 < args.size() && args[i + 1] == L'"') {
      cur += L'"';
      ++i;
      any = true;
    } else if (c == L'"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == L' ' || c == L'\t') && !inQuotes) {
      if (any)
        out.push_back(win::detail::WideToUtf8(cur));
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any)
    out.push_back(win::detail::WideToUtf8(cur));
  return out;
}

// One Exec word: quoted per the desktop entry rules, then escaped as a string value.
std::string ExecWord(const std::string& w) {
  std::string q = "\"";
  for (char c : w) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      q += '\\';
    if (c == '%')
      q += '%';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// A string value: backslashes doubled (control characters were refused before).
std::string Value(const std::wstring& s) {
  std::string out;
  for (char c : win::detail::WideToUtf8(s)) {
    if (c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

namespace win {

BOOL CreateShortcut(const std::wstring& path, const std::wstring& target, const std::wstring& args,
                    const std::wstring& description, const std::wstring& icon) {
  if (path.empty() || target.empty() || HasControl(path) || HasControl(target) || HasControl(args) ||
      HasControl(description) || HasControl(icon)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string file = EntryPath(path);
  std::wstring name = description;
  if (name.empty()) {
    std::string last = detail::LastComponent(file);
    // EntryPath ends each name with these 8 characters: "Player.desktop" has 14, so the first 6
    // give "Player".
    name = FromNativePath(last.substr(0, last.size() - 8));  // without ".desktop"
  }
  std::string exec = ExecWord(ToNativePath(target));
  for (const auto& a : SplitArgs(args))
    exec += " " + ExecWord(a);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + Value(name) + "\nExec=" + exec + "\n";
  if (!description.empty())
    text += "Comment=" + Value(description) + "\n";
  // The icon goes to native form and back to wide text, because Value takes a wide string.
  if (!icon.empty())
    text += "Icon=" + Value(FromNativePath(ToNativePath(icon))) + "\n";
  text += "Terminal=false\n";
  // The execute bits are set because common desktops start an entry by double click only if its
  // file is executable.
  return WriteFileAtomically(file, text.data(), text.size(), 0755) ? TRUE : FALSE;
}

BOOL DeleteShortcut(const std::wstring& path) {
  std::string file = EntryPath(path);
  if (unlink(file.c_str()) != 0) {
    detail::SetLastErrorFromErrno(file);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win
