/*
 * Looks up and edits ini values by working on the whole file each time. Load turns the file into
 * lines without their ends, and SectionHeader and KeyLine tell what each line is. GetString stops
 * at the first match, and GetInt converts what GetString finds. SetString changes the list of
 * lines and writes all of it back with CR LF ends. Nothing is kept between calls, so each one sees
 * the file as it is then.
 */
#include "config/ProfileFile.h"

#include <sys/stat.h>
#include <win/file.h>
#include <win/text.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace melodex::profile {
namespace {

bool Load(const wchar_t* path, std::vector<std::wstring>& lines) {
  std::ifstream in(win::ToNativePath(path), std::ios::binary);
  if (!in)
    return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring text;
  // The byte-order marks are tested first and cut off, or they would become part of the first line
  // and hide a header there.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    text = win::FromUtf16LE(bytes.data() + 2, bytes.size() - 2);
  else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = win::Utf8ToWide(std::string_view(bytes).substr(3));
  else
    text = win::MultiByteToWide(bytes, 936);
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') {
      if (!line.empty() && line.back() == L'\r')
        line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // A last line without a line end still counts.
  if (!line.empty())
    lines.push_back(line);
  return true;
}

std::wstring Trim(const std::wstring& s) {
  const size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos)
    return std::wstring();
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

bool SectionHeader(const std::wstring& line, std::wstring& name) {
  const std::wstring t = Trim(line);
  // The length test comes first because front and back need a non-empty string.
  if (t.size() < 2 || t.front() != L'[' || t.back() != L']')
    return false;
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

bool KeyLine(const std::wstring& line, std::wstring& key, std::wstring& value) {
  const std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';')
    return false;
  const size_t eq = t.find(L'=');
  if (eq == std::wstring::npos)
    return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  // One pair of quotes is removed after trimming, so blanks inside them survive. A lone quote is
  // shorter than two characters and stays.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  return true;
}

bool Same(const std::wstring& a, const wchar_t* b) { return win::CompareNoCase(a, b) == 0; }

}  // namespace

std::wstring GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                       const wchar_t* path, size_t maxChars) {
  std::wstring result = defaultValue ? defaultValue : L"";
  std::vector<std::wstring> lines;
  if (section && key && path && Load(path, lines)) {
    // Each header sets this anew, so a second section of the same name is searched as well.
    bool inside = false;
    for (const std::wstring& line : lines) {
      std::wstring name, k, v;
      if (SectionHeader(line, name))
        inside = Same(name, section);
      else if (inside && KeyLine(line, k, v) && Same(k, key)) {
        result = v;
        break;
      }
    }
  }
  // The limit cuts the default value too.
  if (result.size() > maxChars)
    result.resize(maxChars);
  return result;
}

int GetInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* path) {
  const std::wstring text = GetString(section, key, L"", path, 1024);
  // An empty value counts as missing and gives the default, while text without leading digits
  // gives 0.
  return text.empty() ? defaultValue : static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path) {
  if (!section || !key || !path)
    return false;
  std::vector<std::wstring> lines;
  // The result is not needed: a file that cannot be opened gives no lines, and the section is then
  // added to an empty list.
  Load(path, lines);
  const std::wstring entry = std::wstring(key) + L"=" + (value ? value : L"");
  bool inside = false, found = false, done = false;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::wstring name, k, v;
    if (SectionHeader(lines[i], name)) {
      if (inside) {
        // The next header ends the section, so a new key goes right before it, after any blank
        // lines. In the file's last section it goes after the last key line instead.
        insertAt = i;
        done = true;
        break;
      }
      inside = Same(name, section);
      if (inside) {
        found = true;
        insertAt = i + 1;
      }
    } else if (inside && KeyLine(lines[i], k, v)) {
      if (Same(k, key)) {
        if (value)
          lines[i] = entry;
        else
          lines.erase(lines.begin() + static_cast<long>(i));
        done = true;
        // This value means that the key was found and nothing is left to insert.
        insertAt = std::wstring::npos;
      } else {
        insertAt = i + 1;
      }
    }
  }
  if (insertAt != std::wstring::npos && value) {
    if (!found) {
      lines.push_back(L"[" + std::wstring(section) + L"]");
      // Points past the header just added, so the key lands under it.
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<long>(insertAt), entry);
  }
  std::wstring text;
  for (const std::wstring& line : lines)
    text += line + L"\r\n";
  const std::string bytes = win::WideToMultiByte(text, 936);
  const std::string native = win::ToNativePath(path);
  struct stat st;
  // Replacing the file keeps the permission bits of the existing one; a new file gets 0644.
  const mode_t mode = stat(native.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  return win::WriteFileAtomically(native, bytes.data(), bytes.size(), mode);
}

}  // namespace melodex::profile
