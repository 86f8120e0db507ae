#pragma once
// One named stream inside a compound file: a file of our own format that holds nested storages and streams
// by "\"-separated paths. The object reads the whole container when it opens a stream and writes it back
// (atomically: temporary file, flush, rename) whenever the stream is replaced. One object, one thread; two
// objects on one file in the same process must not be open at once (the last write wins).
//
// File format (all numbers little-endian):
//   8 bytes   magic "VCSTRM01"
//   u32       entry count
//   entries   u8 kind (1 storage, 2 stream), u32 name length, name (UTF-8, the full "\"-separated path),
//             u32 data length (0 for a storage), data
// A file that does not follow this form (short, trailing bytes, an entry past the end) does not open.
#include <cstdint>
#include <map>
#include <string>

namespace ZL {

class CStorageStream {
 public:
  CStorageStream() = default;
  ~CStorageStream() { Close(); }
  CStorageStream(const CStorageStream&) = delete;
  CStorageStream& operator=(const CStorageStream&) = delete;

  // 1 with the stream held; with `create` the file, its folder, the storages and the stream are made as needed.
  int Open(const wchar_t* filePath, const wchar_t* streamPath, bool create);
  unsigned long GetSize() const;
  bool IsOpen() const { return m_open; }
  // The stream's whole content.
  bool Read(std::string& bytes) const;
  // Replaces the stream's content and writes the container back; false when that write failed.
  bool Write(const std::string& bytes);
  void Close();

  // Container bytes <-> entries (name -> kind and data); false for bytes not in the format.
  struct Entry {
    uint8_t kind = 0;
    std::string data;
  };
  static bool Parse(const std::string& bytes, std::map<std::string, Entry>& entries);
  static std::string Serialize(const std::map<std::string, Entry>& entries);

 private:
  bool m_open = false;
  std::string m_nativeFile;
  std::string m_stream;
  std::map<std::string, Entry> m_entries;
};

}  // namespace ZL
