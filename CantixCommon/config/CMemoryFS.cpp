/*
 * Offers file calls over content that lies on disk (type 1), in memory (type 2), or on disk until
 * the disk refuses bytes and in memory from there on (type 0). Open ties each handle to an Entry
 * found by name. Handles on one entry share its memory and its diskLimit, but each has its own
 * stream and position. For type 0, diskLimit is the split: offsets below it are on disk, and
 * offset diskLimit is byte 0 of the memory. Read, Write, Seek and GetSize all follow that rule.
 */
#include "config/CMemoryFS.h"

#include <json/json.h>
#include <sys/stat.h>
#include <win/file.h>
#include <win/text.h>

#include <algorithm>
#include <cstring>

#include "config/ModuleObjects.h"

namespace {

std::mutex g_singletonLock;
CMemoryFS* g_instance = nullptr;
long g_references = 0;

// Both slash styles lead to one entry, so "a\b" and "a/b" are the same file. A null name becomes
// empty, which Open refuses.
std::string Normalize(const char* name) {
  std::string s(name ? name : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::wstring WideName(const std::string& name) { return win::MultiByteToWide(name, 936); }

bool Writes(const std::string& mode) { return mode.find_first_of("w+") != std::string::npos; }

}  // namespace

CMemoryFS* CMemoryFS::Acquire() {
  std::lock_guard<std::mutex> hold(g_singletonLock);
  // Only the step from zero makes the instance, while the module count below rises on every call,
  // because every Release lowers it.
  if (g_references++ == 0)
    g_instance = new CMemoryFS();
  melodex::factory::AddModuleObject();
  return g_instance;
}

long CMemoryFS::Release() {
  // The returned number is the module-wide object count, not g_references. It is kept in a local
  // because the object may be gone by the return.
  const long count = melodex::factory::ReleaseModuleObject();
  std::lock_guard<std::mutex> hold(g_singletonLock);
  if (--g_references == 0) {
    delete g_instance;
    g_instance = nullptr;
  }
  return count;
}

CMemoryFS::~CMemoryFS() {
  // The table owns its entries, and open handles point at them directly, so handles must be closed
  // before the last Release.
  for (auto& [name, entry] : m_entries)
    delete entry;
}

HMODULE CMemoryFS::GetModuleInstance() { return melodex::factory::ThisModule(); }

char* CMemoryFS::GetFileList() {
  Json::Value list(Json::arrayValue);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& [name, entry] : m_entries)
      list.append(name);
  }
  const std::string text = list.toStyledString();
  // The caller owns this copy and gives it back through FreeBuffer, whose delete[] matches this
  // new[]. Null means that the allocation failed.
  char* buffer = new (std::nothrow) char[text.size() + 1];
  if (buffer)
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

void CMemoryFS::FreeBuffer(char* buffer) { delete[] buffer; }

void* CMemoryFS::Open(const char* rawName, const char* rawMode, int type) {
  const std::string name = Normalize(rawName);
  const std::string mode(rawMode ? rawMode : "");
  if (name.empty() || mode.empty() || mode.find('a') != std::string::npos)
    return nullptr;
  const bool writing = Writes(mode);
  FILE* stream = nullptr;
  auto openDisk = [&] {
    stream = ::_wfsopen(WideName(name).c_str(), win::MultiByteToWide(mode, CP_UTF8).c_str(),
                        writing ? _SH_DENYWR : _SH_DENYNO);
    // Unbuffered, so that a disk that refuses bytes is seen by the write that hands them over.
    if (stream)
      setvbuf(stream, nullptr, _IONBF, 0);
    return stream != nullptr;
  };
  auto hasMemoryEntry = [&] {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_entries.find(name);
    return it != m_entries.end() && it->second->type == 2;
  };
  switch (type) {
    case 0:
      // Type 0 turns into a plain memory file when the disk cannot open the name, provided the
      // mode writes or a memory file of that name exists. The changed type is also what the entry
      // is compared with below.
      if (!openDisk()) {
        if (writing || hasMemoryEntry())
          type = 2;
        else
          return nullptr;
      }
      break;
    case 1:
      if (!openDisk())
        return nullptr;
      break;
    case 2:
      // Only a writing mode may create a memory file; "r" needs one that is already there.
      if (!writing && !hasMemoryEntry())
        return nullptr;
      break;
    default:
      return nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // A new name gets a null slot here, which the else branch fills. An existing entry keeps its
  // type, so opening it as another type fails and the stream just opened is closed again.
  Entry*& slot = m_entries[name];
  if (slot) {
    if (slot->type != type) {
      if (stream)
        fclose(stream);
      return nullptr;
    }
    // Truncation acts on the shared entry, so other open handles see it too. With diskLimit at -1,
    // a type 0 file goes to the disk first again.
    if (mode.find('w') != std::string::npos) {
      slot->diskLimit = -1;
      slot->memory.clear();
    }
  } else {
    slot = new Entry{name, type, -1, {}, 0};
  }
  ++slot->opens;
  return new OpenFile{slot, name, mode, stream, 0};
}

void CMemoryFS::Close(void* handle) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (!file)
    return;
  if (file->stream)
    fclose(file->stream);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // By the entry's own name: a rename may have moved it since this handle was opened.
    auto it = m_entries.find(file->entry->name);
    const bool listed = it != m_entries.end() && it->second == file->entry;
    // After the last close, an entry that holds memory stays listed, because that memory is the
    // file's content and a later Open must find it. An entry without memory is dropped.
    if (--file->entry->opens == 0) {
      if (!listed) {
        delete file->entry;  // replaced by a rename while it was open: nobody can reach it any more
      } else if (file->entry->memory.empty()) {
        delete file->entry;
        m_entries.erase(it);
      }
    }
  }
  delete file;
}

int64_t CMemoryFS::DiskSize(FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int CMemoryFS::SeekExtend(FILE* stream, int64_t target) {
  if (target < 0)
    return -1;
  const int64_t size = DiskSize(stream);
  if (fseeko(stream, target, SEEK_SET) != 0)
    return -1;
  // Seeking past the end does not lengthen a file, but writing does. With size 10 and target 15,
  // one zero byte at offset 14 makes the size 15 and leaves the stream at 15.
  if (target > size) {
    if (fseeko(stream, target - 1, SEEK_SET) != 0 || fputc(0, stream) == EOF) {
      clearerr(stream);
      return -1;
    }
  }
  return 0;
}

void CMemoryFS::PutMemory(Entry& entry, int64_t offset, const unsigned char* bytes, int64_t count) {
  // The memory only grows here, and resize fills a gap with zeros: 4 bytes at offset 6 of an empty
  // entry give 10 bytes, the first 6 zero.
  if (entry.memory.size() < static_cast<size_t>(offset + count))
    entry.memory.resize(static_cast<size_t>(offset + count));
  std::memcpy(entry.memory.data() + offset, bytes, static_cast<size_t>(count));
}

int64_t CMemoryFS::Read(void* handle, void* buffer, int64_t count) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (!file || !buffer || count < 0)
    return -1;
  Entry& e = *file->entry;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int64_t& P = file->position;
  const int64_t M = static_cast<int64_t>(e.memory.size());
  auto fromMemory = [&](int64_t offset, int64_t n, unsigned char* to) {
    // An offset at or past the end makes this zero, so such a read returns 0 and not an error.
    n = std::max<int64_t>(0, std::min(n, M - offset));
    if (n > 0)
      std::memcpy(to, e.memory.data() + offset, static_cast<size_t>(n));
    return n;
  };
  auto fromDisk = [&](int64_t n, unsigned char* to) -> int64_t {
    const size_t got = fread(to, 1, static_cast<size_t>(n), file->stream);
    if (ferror(file->stream)) {
      clearerr(file->stream);
      return -1;
    }
    // Clears the end-of-file mark too, so a later read can pick up bytes added since.
    clearerr(file->stream);
    return static_cast<int64_t>(got);
  };
  switch (e.type) {
    case 1: {
      const int64_t got = fromDisk(count, out);
      if (got >= 0)
        P = ftello(file->stream);
      return got;
    }
    case 2: {
      const int64_t n = fromMemory(P, count, out);
      P += n;
      return n;
    }
    case 0: {
      const int64_t L = e.diskLimit;
      // Without a split, or when the range ends at or before it, the stream alone serves the read.
      if (L < 0 || P + count <= L) {
        const int64_t got = fromDisk(count, out);
        if (got >= 0)
          P = ftello(file->stream);
        return got;
      }
      if (P < L) {
        // The read crosses the split. With L 100, P 90 and count 30, 10 bytes come from disk and
        // up to 20 from the start of the memory.
        const int64_t onDisk = L - P;
        const int64_t got = fromDisk(onDisk, out);
        if (got < 0)
          return -1;
        // Memory bytes may only follow a complete disk part; after a short one they would land at
        // the wrong offset, so the read stops here.
        if (got < onDisk) {
          P = ftello(file->stream);
          return got;
        }
        const int64_t more = fromMemory(0, count - onDisk, out + onDisk);
        P += onDisk + more;
        return onDisk + more;
      }
      const int64_t n = fromMemory(P - L, count, out);
      P += n;
      return n;
    }
    default:
      return -1;
  }
}

int64_t CMemoryFS::Write(void* handle, const void* bytes, int64_t count) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (!file || !bytes || count < 0)
    return -1;
  Entry& e = *file->entry;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  int64_t& P = file->position;
  auto toDisk = [&](int64_t n) -> int64_t {
    const size_t put = fwrite(in, 1, static_cast<size_t>(n), file->stream);
    clearerr(file->stream);
    return static_cast<int64_t>(put);
  };
  switch (e.type) {
    case 1: {
      const int64_t put = toDisk(count);
      P = ftello(file->stream);
      return put;
    }
    case 2:
      PutMemory(e, P, in, count);
      P += count;
      return count;
    case 0: {
      const int64_t L = e.diskLimit;
      if (L < 0) {
        // The first short write fixes the split. With P 90, count 30 and 10 bytes accepted,
        // diskLimit becomes 100, the other 20 bytes go to memory offset 0, and the caller sees all
        // 30 written.
        const int64_t k = toDisk(count);
        if (k == count) {
          P = ftello(file->stream);
          return count;
        }
        P += k;
        e.diskLimit = P;
        if (SeekExtend(file->stream, P) != 0)
          return -1;
        PutMemory(e, 0, in + k, count - k);
        P += count - k;
        return count;
      }
      if (P + count <= L) {
        // Once the split stands it does not move, so bytes the disk refuses below it cannot go to
        // memory. The caller gets the short count.
        const int64_t k = toDisk(count);
        if (k == count) {
          P = ftello(file->stream);
          return count;
        }
        P += k;
        return SeekExtend(file->stream, P) != 0 ? -1 : k;
      }
      if (P >= L) {
        PutMemory(e, P - L, in, count);
        P += count;
        return count;
      }
      const int64_t onDisk = L - P;
      // The disk part must succeed in full before the memory part is stored; otherwise only the
      // bytes that reached the disk are counted.
      const int64_t k = toDisk(onDisk);
      if (k == onDisk) {
        PutMemory(e, 0, in + onDisk, count - onDisk);
        P += count;
        return count;
      }
      P += k;
      return SeekExtend(file->stream, P) != 0 ? -1 : k;
    }
    default:
      return -1;
  }
}

int CMemoryFS::Seek(void* handle, int64_t offset, int origin) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (!file || origin < 0 || origin > 2)
    return -1;
  Entry& e = *file->entry;
  int64_t& P = file->position;
  const int64_t M = static_cast<int64_t>(e.memory.size());
  switch (e.type) {
    case 1: {
      const int64_t base = origin == 0 ? 0 : origin == 1 ? P : DiskSize(file->stream);
      // For a disk file, a seek past the end lengthens the file at once, and the position changes
      // only if that worked.
      if (SeekExtend(file->stream, base + offset) != 0)
        return -1;
      P = base + offset;
      return 0;
    }
    case 2: {
      const int64_t Q = (origin == 0 ? 0 : origin == 1 ? P : M) + offset;
      if (Q < 0)
        return -1;
      P = Q;
      // The vector grows at the seek itself, so GetSize counts the new zero bytes before anything
      // is written there.
      if (P > M)
        e.memory.resize(static_cast<size_t>(P));
      return 0;
    }
    case 0: {
      int64_t L = e.diskLimit;
      const int64_t diskSize = DiskSize(file->stream);
      const int64_t end = L >= 0 ? L + M : diskSize + M;
      const int64_t Q = (origin == 0 ? 0 : origin == 1 ? P : end) + offset;
      if (Q < 0)
        return -1;
      if (L < 0 || Q <= L) {
        if (SeekExtend(file->stream, Q) == 0) {
          P = Q;
          return 0;
        }
        // With a split in place V equals L, so Q <= V holds and the seek fails. Only a file
        // without a split gets past the test: with 100 bytes on disk and Q 150 refused, the split
        // is set at 100 and the memory grows to 50 bytes.
        const int64_t V = L >= 0 ? L : diskSize;
        if (Q <= V)
          return -1;
        e.diskLimit = L = V;
      }
      P = Q;
      if (Q - L > M)
        e.memory.resize(static_cast<size_t>(Q - L));
      return 0;
    }
    default:
      return -1;
  }
}

int64_t CMemoryFS::Tell(void* handle) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  return file ? file->position : -1;
}

int64_t CMemoryFS::GetSize(void* handle) {
  OpenFile* file = static_cast<OpenFile*>(handle);
  if (!file)
    return -1;
  const Entry& e = *file->entry;
  const int64_t M = static_cast<int64_t>(e.memory.size());
  switch (e.type) {
    case 1:
      return DiskSize(file->stream);
    case 2:
      return M;
    case 0:
      return e.diskLimit >= 0 ? e.diskLimit + M : DiskSize(file->stream);
    default:
      return -1;
  }
}

BOOL CMemoryFS::Rename(const char* rawOld, const char* rawNew) {
  const std::string from = Normalize(rawOld), to = Normalize(rawNew);
  // The disk file moves first, and a failure there leaves the table untouched. A name with no disk
  // file is no error, since it may live in memory only.
  if (::GetFileAttributesW(WideName(from).c_str()) != INVALID_FILE_ATTRIBUTES &&
      ::_wrename(WideName(from).c_str(), WideName(to).c_str()) != 0)
    return FALSE;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = m_entries.find(from);
  if (it != m_entries.end()) {
    Entry* entry = it->second;
    m_entries.erase(it);
    // Close looks entries up by this name, so it must change together with the map key.
    entry->name = to;
    auto old = m_entries.find(to);
    // A replaced entry that still has open handles is left for the last Close to delete.
    if (old != m_entries.end() && old->second->opens == 0)
      delete old->second;
    m_entries[to] = entry;
  }
  return TRUE;
}
