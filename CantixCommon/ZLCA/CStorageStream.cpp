/*
 * Keeps a tree of named storages and streams inside one ordinary file. Open loads the file into a
 * map keyed by full backslash path and selects one stream; reads are then answered from that map,
 * and Write serializes the whole map back to disk. Parse and Serialize must agree on the layout:
 * an 8-byte mark, an entry count, then for each entry a kind byte, the name and the data, both
 * with a length in front. Size, read and write calls need a successful Open first.
 */
#include <CantixCommon/CStorageStream.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/file.h>
#include <win/text.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "ZLCA/FileAssert.h"

namespace ZL {
namespace {

const wchar_t kUnit[] = L"ZLCA\\ZLca_stream";
const char kMagic[8] = {'V', 'C', 'S', 'T', 'R', 'M', '0', '1'};
constexpr uint8_t kStorage = 1;
constexpr uint8_t kStream = 2;

bool TakeU32(const std::string& b, size_t& pos, uint32_t& v) {
  // pos never passes the size, so this subtraction cannot wrap, whereas pos + 4 style sums could
  // overflow for large lengths.
  if (b.size() - pos < 4)
    return false;
  v = 0;
  // Lowest byte first, so it is read from the top down: bytes 01 02 00 00 give 513.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(b[pos + i]);
  pos += 4;
  return true;
}

void PutU32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Accepts only an exact image. An unknown kind, a length beyond the end, an empty or repeated
// name, or bytes left over all fail, and the map may then hold the entries read so far.
bool CStorageStream::Parse(const std::string& b, std::map<std::string, Entry>& entries) {
  entries.clear();
  if (b.size() < sizeof kMagic || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    return false;
  size_t pos = sizeof kMagic;
  uint32_t count = 0;
  if (!TakeU32(b, pos, count))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= b.size())
      return false;
    Entry entry;
    entry.kind = static_cast<uint8_t>(b[pos++]);
    uint32_t nameLength = 0, dataLength = 0;
    if ((entry.kind != kStorage && entry.kind != kStream) || !TakeU32(b, pos, nameLength) ||
        b.size() - pos < nameLength)
      return false;
    std::string name = b.substr(pos, nameLength);
    pos += nameLength;
    if (!TakeU32(b, pos, dataLength) || b.size() - pos < dataLength)
      return false;
    entry.data = b.substr(pos, dataLength);
    pos += dataLength;
    if (name.empty() || !entries.emplace(std::move(name), std::move(entry)).second)
      return false;
  }
  return pos == b.size();
}

// An empty map gives 12 bytes, mark and count. A stream "a" holding "xy" adds another 12: 1 for
// the kind, 4 + 1 for the name, 4 + 2 for the data.
std::string CStorageStream::Serialize(const std::map<std::string, Entry>& entries) {
  std::string b(kMagic, sizeof kMagic);
  PutU32(b, static_cast<uint32_t>(entries.size()));
  for (const auto& [name, entry] : entries) {
    b.push_back(static_cast<char>(entry.kind));
    PutU32(b, static_cast<uint32_t>(name.size()));
    b += name;
    PutU32(b, static_cast<uint32_t>(entry.data.size()));
    b += entry.data;
  }
  return b;
}

int CStorageStream::Open(const wchar_t* filePath, const wchar_t* streamPath, bool create) {
  Close();
  if (!ZL_CHECK(kUnit, filePath && streamPath && *streamPath, L"lpszFilePath && lpszStreamPath"))
    return 0;
  if (create && !ZL_CHECK(kUnit, ZL::CreateDirectoryW(filePath), L"ZL::CreateDirectory(strFilePath)"))
    return 0;
  m_nativeFile = win::ToNativePath(filePath);
  std::ifstream in(m_nativeFile, std::ios::binary);
  // Set when the map gains something the file lacks; opening an existing stream writes nothing.
  bool dirty = false;
  if (in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!Parse(bytes, m_entries))
      return 0;
  } else if (!create) {
    return 0;
  } else {
    dirty = true;
  }
  // Every level but the last is a storage; the last is the stream.
  std::string path = win::WideToUtf8(streamPath);
  // For "a\b\c" this visits "a" and "a\b", leaving the full path for the stream. A missing level
  // is added only with create, and a stream in the place of a storage is refused.
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    const std::string storage = path.substr(0, pos);
    auto it = m_entries.find(storage);
    if (it == m_entries.end()) {
      if (!create) {
        m_entries.clear();
        return 0;
      }
      m_entries[storage].kind = kStorage;
      dirty = true;
    } else if (it->second.kind != kStorage) {
      m_entries.clear();
      return 0;
    }
  }
  auto it = m_entries.find(path);
  if (it == m_entries.end()) {
    if (!create) {
      m_entries.clear();
      return 0;
    }
    m_entries[path].kind = kStream;
    dirty = true;
  } else if (it->second.kind != kStream) {
    m_entries.clear();
    return 0;
  }
  // From here m_stream names an existing entry, which the at() calls in GetSize and Read rely on.
  m_stream = path;
  m_open = true;
  if (dirty && !win::WriteFileAtomically(m_nativeFile, Serialize(m_entries).data(), Serialize(m_entries).size())) {
    Close();
    return 0;
  }
  return 1;
}

unsigned long CStorageStream::GetSize() const {
  if (!ZL_CHECK(kUnit, m_open, L"m_pStream"))
    return 0;
  return static_cast<unsigned long>(m_entries.at(m_stream).data.size() & 0xFFFFFFFFu);
}

bool CStorageStream::Read(std::string& bytes) const {
  if (!ZL_CHECK(kUnit, m_open, L"m_pStream"))
    return false;
  bytes = m_entries.at(m_stream).data;
  return true;
}

bool CStorageStream::Write(const std::string& bytes) {
  if (!ZL_CHECK(kUnit, m_open, L"m_pStream"))
    return false;
  // The old data is kept so that a failed write can be undone in memory, leaving the map in step
  // with the last saved image.
  std::string old = std::move(m_entries[m_stream].data);
  m_entries[m_stream].data = bytes;
  const std::string image = Serialize(m_entries);
  if (!win::WriteFileAtomically(m_nativeFile, image.data(), image.size())) {
    m_entries[m_stream].data = std::move(old);
    return false;
  }
  return true;
}

// Saves nothing: Open and Write have already put their changes on disk.
void CStorageStream::Close() {
  m_open = false;
  m_entries.clear();
  m_stream.clear();
  m_nativeFile.clear();
}

}  // namespace ZL
