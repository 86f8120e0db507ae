/*
 * Collects a record for each plug-in below a base folder, signs it and stores the records as an
 * enciphered list. Run parses the arguments, fills a Context with the base path and the keys,
 * mounts "OSRoot:" and then follows one of four modes. Three of them go through Register, which
 * takes the description from the first source that has one and adds the signature block; the
 * fourth writes a lone block to info.db. All modes end in WriteList, unless the signing key is
 * missing. The mount and the Context must be ready before Register is called.
 */
#include "Registrar.h"

#include <CantixCommon/Tea.h>
#include <Common/Boot.h>
#include <Common/FS.h>
#include <Common/NVAssert.h>
#include <dirent.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>
#include <win/thread.h>

#include <map>
#include <optional>

#include "ToolSupport.h"

namespace registrar {

// The built-in list key: the default of PLUGINREGISTRAR_LIST_KEY, so lists written with it still open.
const unsigned char kDefaultListKey[16] = {0x3c, 0x91, 0x5e, 0x07, 0xa2, 0x6b, 0xd4, 0x18,
                                           0xf0, 0x4d, 0x29, 0xb7, 0x63, 0xce, 0x85, 0x1a};

namespace {

constexpr size_t kMaxBasePath = 1024;
// 16 MiB, applied to the data descriptions and the XML alike. It also keeps the XML size within
// the int that xmlReadMemory takes.
constexpr size_t kMaxDescriptionBytes = 16u << 20;

// The tests compare this text byte for byte.
const char kUsage[] =
    "usage:\n    pluginregistrar [-base basedir] <-regall | -reg pluginname>\n    the default basedir is the current "
    "directory.\n";

// Owns one reference and releases it at the end of the scope. Calls that hand out an object write
// straight to p, so p must still be null then, or the earlier reference is lost. Copying is
// deleted because two copies would release the same reference twice.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  ~Ref() {
    if (p)
      p->Release();
  }
  T* operator->() const { return p; }
};


// A message of the release build: on the standard error stream with the plug-in's name, then a line feed.
void Report(const char* format, const std::wstring& name) {
  // The format must hold exactly one %s, which receives the name as UTF-8.
  fprintf(stderr, format, win::WideToUtf8(name).c_str());
  fputc('\n', stderr);
}

// Tells an absent file from a bad one: present stays false when the file cannot be opened, and is
// true with a false result when it is too large, unreadable or does not load. Register asserts
// only in the second case.
bool LoadData(const std::wstring& path, INVData* data, bool* present) {
  INVFile* file = nullptr;
  *present = false;
  if (FAILED(FS::CreateFileW(path.c_str(), NVFILE_MODE_READ, &file)))
    return false;
  *present = true;
  Ref<INVBuffer> bytes;
  Util::Data::CreateNVBuffer(&bytes.p);
  ULONGLONG size = 0;
  // The size is tested before ReadAll, so an oversized file is not pulled into memory.
  bool ok = SUCCEEDED(file->GetSize(&size)) && size <= kMaxDescriptionBytes && SUCCEEDED(file->ReadAll(bytes.p)) &&
            SUCCEEDED(data->Load(bytes->GetData(), bytes->GetSize()));
  file->Release();
  return ok;
}

// Stores the digest of the file's raw bytes under the key. When the file cannot be hashed the
// record is left as it was.
bool PutDigest(INVData* record, const wchar_t* key, const std::wstring& path) {
  Ref<INVBuffer> digest;
  Util::Data::CreateNVBuffer(&digest.p);
  DWORD size = 0;
  if (!Util::FS::GetFileHash(path.c_str(), digest.p, &size))
    return false;
  record->PutBuffer(key, digest->GetData(), digest->GetSize());
  return true;
}

// Element 0 of the array "plugin" of `holder` into the record; false when there is none.
bool FromPluginArray(INVData* holder, INVData* record) {
  Ref<INVArray> plugins;
  Ref<INVData> first;
  if (FAILED(holder->GetArray(L"plugin", &plugins.p)) || FAILED(plugins->GetAt(0, &first.p)))
    return false;
  RecordFromElement(first.p, record);
  return true;
}

// What a run shares between its steps. signingKey stays empty when no key could be loaded, and
// Register then fails at its last step for every plug-in.
struct Context {
  std::wstring base;  // absolute, with a final "/"
  unsigned char listKey[16];
  std::optional<Big> signingKey;
};

// One plug-in's record, or nothing.
bool Register(const Context& ctx, const std::wstring& rawName, INVData* record) {
  // Names typed on the command line or listed in a file may carry blanks: " BETA " is handled as
  // "BETA".
  const std::wstring name = tools::Trimmed(rawName);
  if (name.empty())
    return false;
  const std::wstring root = L"OSRoot:" + ctx.base;
  // found means the record is filled. stop means a description was there but unusable, and then no
  // later source is tried.
  bool found = false, stop = false;

  // 1. The global description.
  Ref<INVData> global;
  Util::Data::CreateNVData(&global.p);
  bool present = false;
  if (LoadData(root + L"pluginlist.tpc.nvd", global.p, &present)) {
    Ref<INVData> list, entry;
    // Entries of the global list are looked up by lower-case name. A record from here gets no
    // bufHash of its own, since WriteList puts the digest of the global file into the list's first
    // entry.
    if (SUCCEEDED(global->GetData(L"pluginlist", &list.p)) && SUCCEEDED(list->GetData(tools::LowerCase(name).c_str(), &entry.p))) {
      found = FromPluginArray(entry.p, record);
      stop = !found;
    }
  } else if (present) {
    // A global file that does not load leaves found and stop false, so the plug-in's own
    // description is tried next.
    NVAssert(L"!\"pluginlist.tpc.nvd does not load\"", L"PluginRegistrar.cpp", __LINE__);
  }

  // 2. The plug-in's own data description.
  if (!found && !stop) {
    const std::wstring path = root + name + L"/plugin.tpc.nvd";
    Ref<INVData> own;
    Util::Data::CreateNVData(&own.p);
    if (LoadData(path, own.p, &present)) {
      // The digest is taken of the description file itself, and failing to get it ends the plug-in
      // just as a missing "plugin" array does.
      found = FromPluginArray(own.p, record) && PutDigest(record, L"bufHash", path);
      stop = !found;
    } else if (present) {
      NVAssert(L"!\"plugin.tpc.nvd does not load\"", L"PluginRegistrar.cpp", __LINE__);
    }
  }
  if (stop) {
    Report("处理插件[%s]失败", name);
    return false;
  }

  // 3. The XML description.
  if (!found) {
    std::vector<uint8_t> bytes;
    // stat and ReadWholeFile work on the native path, so "OSRoot:" is left off here, while
    // PutDigest further down needs it.
    const std::string native = win::WideToUtf8(ctx.base + name + L"/plugin.tpc");
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxDescriptionBytes ||
        !tools::ReadWholeFile(native, &bytes) ||
        !RecordFromXml(std::string(bytes.begin(), bytes.end()), record)) {
      NVAssert(L"!\"plugin.tpc cannot be parsed\"", L"PluginRegistrar.cpp", __LINE__);
      Report("解析插件[%s]的plugin.tpc失败,请确认plugin.tpc存在并且格式正确", name);
      return false;
    }
    LPCWSTR described = nullptr;
    // An XML description must name the folder it lies in, ignoring case: "Alpha" in folder "alpha"
    // passes, "somethingelse" in "wrongname" is refused.
    if (FAILED(record->GetString(L"strPluginName", &described)) || tools::LowerCase(described) != tools::LowerCase(name)) {
      NVAssert(L"strPluginName.CompareNoCase(pluginName) == 0", L"PluginRegistrar.cpp", __LINE__);
      return false;
    }
    if (!PutDigest(record, L"bufHash", root + name + L"/plugin.tpc"))
      return false;
  }

  // 4. The signature block.
  std::vector<uint8_t> block;
  // Signing comes last. On failure the record is already partly filled, so callers must use it
  // only when the result is true.
  if (!ctx.signingKey || !BuildSignatureBlock(ctx.base, name, *ctx.signingKey, &block)) {
    Report("处理插件[%s]失败", name);
    return false;
  }
  record->PutBuffer(L"buffPluginSig", block.data(), static_cast<DWORD>(block.size()));
  return true;
}

// Each plug-in gets a fresh record, and one that fails is left out without ending the run.
void RegisterInto(const Context& ctx, const std::wstring& name, INVArray* list) {
  Ref<INVData> record;
  Util::Data::CreateNVData(&record.p);
  if (Register(ctx, name, record.p))
    list->Add(record.p);
}

// Accepts only an EC key on the curve OpenSSL calls prime256v1 and hands over its private number.
// Each failure prints its own message and leaves the key untouched.
bool LoadSigningKey(Big* key) {
  const char* path = getenv("PLUGINREGISTRAR_SIGNING_KEY");
  if (!path || !*path) {
    fputs("PLUGINREGISTRAR_SIGNING_KEY names no PEM file with the signing key\n", stderr);
    return false;
  }
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot open the signing key %s\n", path);
    return false;
  }
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  char group[64] = {};
  BIGNUM* priv = nullptr;
  // The checks stop at the first failure, which can leave pkey or priv null; the free calls below
  // accept null.
  bool ok = pkey && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC &&
            EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) == 1 &&
            std::string(group) == "prime256v1" && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1;
  if (ok) {
    unsigned char bytes[32];
    // The number is padded with leading zeros to exactly 32 bytes, so a value of 31 bytes gets one
    // 00 in front.
    ok = BN_bn2binpad(priv, bytes, sizeof bytes) == sizeof bytes;
    if (ok)
      key->from_binary(sizeof bytes, bytes);
    // The plain copy of the private key is wiped whether or not the conversion worked.
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  BN_clear_free(priv);
  EVP_PKEY_free(pkey);
  if (!ok)
    fprintf(stderr, "the signing key %s is no P-256 private key\n", path);
  return ok;
}

bool ReadFileBytes(const std::wstring& path, std::vector<uint8_t>* bytes) {
  return tools::ReadWholeFile(win::WideToUtf8(path), bytes);
}

// The digest of the global description becomes entry 0, ahead of the plug-ins. If that file is
// missing, a message is printed and the list is written without the entry, which does not count as
// a failure.
bool WriteList(const Context& ctx, INVArray* list) {
  const std::wstring global = ctx.base + L"pluginlist.tpc.nvd";
  Ref<INVData> hash;
  Util::Data::CreateNVData(&hash.p);
  if (PutDigest(hash.p, L"bufHash", L"OSRoot:" + global))
    list->Insert(0, hash.p);
  else
    printf("生成pluginlist.tpc.nvd哈希值失败，找不到文件：%s\n", win::WideToUtf8(global).c_str());
  std::vector<uint8_t> file;
  if (!EncodePluginList(list, ctx.listKey, &file) ||
      !tools::ReplaceFile(win::WideToUtf8(ctx.base + L"pluginList.db"), file.data(), file.size())) {
    printf("保存pluginlist.db失败\n");
    return false;
  }
  return true;
}

// An optional tells an option that was not given from one given with an empty value, and lets
// Parse notice a repeated option.
struct Options {
  std::optional<std::wstring> base, reg, regfile, geninfo;
  bool regall = false;
};

// False for a bad command line.
bool Parse(const std::vector<std::wstring>& args, Options* o) {
  // Option names ignore case, and unknown words are skipped, so "stray" alone fails only because
  // no mode was chosen. The word after an option is taken as its value whatever it looks like:
  // "-reg -regall" asks for a plug-in named "-regall".
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring option = tools::LowerCase(args[i]);
    std::optional<std::wstring>* slot = option == L"-base"      ? &o->base
                                        : option == L"-reg"     ? &o->reg
                                        : option == L"-regfile" ? &o->regfile
                                        : option == L"-geninfo" ? &o->geninfo
                                                                : nullptr;
    if (option == L"-regall") {
      if (o->regall)
        return false;
      o->regall = true;
    } else if (slot) {
      if (*slot || i + 1 >= args.size())
        return false;
      *slot = args[++i];
    }
  }
  if (!o->reg && !o->regall && !o->regfile && !o->geninfo)
    return false;
  // Just this pair is refused. Other modes may be given together, and Run then takes the first of
  // -geninfo, -regfile, -regall and -reg.
  if (o->reg && o->regall)
    return false;
  if (o->reg && tools::Trimmed(*o->reg).empty())
    return false;
  return true;
}

// Gives an absolute path with forward slashes and a final "/", for a folder that must already
// exist. Other code appends names to it directly and relies on that slash.
bool MakeBase(const std::wstring& given, std::wstring* base) {
  std::wstring path = given;
  for (wchar_t& c : path)
    if (c == L'\\')
      c = L'/';
  struct stat st;
  if (path.empty() || stat(win::WideToUtf8(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  // The slash is added before the relative case is handled, so "." becomes "./", loses those two
  // characters and, with /home/u as the current directory, ends as "/home/u/".
  if (path.back() != L'/')
    path.push_back(L'/');
  if (path[0] != L'/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
      return false;
    path = win::Utf8ToWide(cwd) + L"/" + (path.compare(0, 2, L"./") == 0 ? path.substr(2) : path);
  }
  if (path.size() > kMaxBasePath)
    return false;
  *base = path;
  return true;
}

}  // namespace

// A string the element lacks is stored as an empty one, so every record has the same fields
// whichever kind of description it came from.
void RecordFromElement(INVData* element, INVData* record) {
  auto copy = [&](const wchar_t* from, const wchar_t* to) {
    LPCWSTR v = nullptr;
    record->PutString(to, SUCCEEDED(element->GetString(from, &v)) ? v : L"");
  };
  copy(L"version", L"strVersion");
  copy(L"name", L"strPluginName");
  copy(L"au-guid", L"strAUGuid");
  copy(L"au-bitid", L"bitID");
  LPCWSTR id = nullptr;
  INT unique = 0;
  if (SUCCEEDED(element->GetString(L"unique-id", &id))) {
    wchar_t* end = nullptr;
    long long v = wcstoll(id, &end, 10);
    // The whole text must be a number, so "x9", "12a" and an empty string give 0. Values up to
    // 4294967295 are accepted and keep their 32 bits in the signed field: 4294967295 is stored as
    // -1.
    if (end != id && *end == 0 && v >= INT32_MIN && v <= UINT32_MAX)
      unique = static_cast<INT>(static_cast<uint32_t>(v));
  }
  record->PutInt(L"dwUniqueID", unique);
}

bool RecordFromXml(const std::string& bytes, INVData* record) {
  if (bytes.size() > kMaxDescriptionBytes)
    return false;
  // No network, no entity substitution, no DTD loading: the description is read as it stands.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "plugin.tpc", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc)
    return false;
  bool ok = false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // Only direct children of the document element are searched, and the first "plugin" among them
  // is used.
  for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "plugin") != 0)
      continue;
    Ref<INVData> element;
    Util::Data::CreateNVData(&element.p);
    for (const char* attr : {"name", "version", "au-guid", "au-bitid", "unique-id"}) {
      // xmlGetProp returns an allocated string, which must go back through xmlFree. An absent
      // attribute is not put into the element, and RecordFromElement turns it into an empty
      // string.
      if (xmlChar* v = xmlGetProp(n, BAD_CAST attr)) {
        element->PutString(win::Utf8ToWide(attr).c_str(), win::Utf8ToWide(reinterpret_cast<char*>(v)).c_str());
        xmlFree(v);
      }
    }
    // "entry-object" names the module ("path", "dllname"); it is read and not stored.
    RecordFromElement(element.p, record);
    ok = true;
    break;
  }
  xmlFreeDoc(doc);
  return ok;
}

bool EncodePluginList(INVArray* list, const unsigned char key[16], std::vector<uint8_t>* file) {
  Ref<INVBuffer> bytes;
  if (FAILED(list->Serialize(&bytes.p)) || bytes->GetSize() == 0 || bytes->GetSize() + 32 > kMaxListBytes)
    return false;
  const size_t n = bytes->GetSize();
  // Room for the two zero bytes, the data and up to 32 bytes the cipher adds. For 100 bytes of
  // data that is 134, cut below to what was really written.
  std::vector<uint8_t> out(2 + n + 32, 0);
  size_t written = 0;
  melodex::TeaEncryptPaddedKeyed(bytes->GetData(), n, key, out.data() + 2, &written, melodex::TeaChaining::kDouble);
  out.resize(2 + written);
  *file = std::move(out);
  return true;
}

void DecodePluginList(const uint8_t* bytes, size_t size, const unsigned char key[16], INVArray* list) {
  // Clearing first means every early return leaves an empty list, even when the caller passes one
  // that is in use.
  list->Clear();
  if (!bytes || size <= 2 || size >= kMaxListFileBytes || bytes[0] != 0 || bytes[1] != 0)
    return;
  std::vector<uint8_t> plain(size);
  size_t length = plain.size();
  if (!melodex::TeaDecryptPaddedKeyed(bytes + 2, size - 2, key, &length, plain.data(), melodex::TeaChaining::kDouble))
    return;
  // Clears whatever a failed load may have left behind.
  if (FAILED(list->Load(plain.data(), static_cast<DWORD>(length))))
    list->Clear();
}

// Returns -1 for a bad command line, 1 when a key, a block or the list fails, and 0 once the list
// is written. A single plug-in that does not register leaves the result at 0.
int Run(const std::vector<std::wstring>& args) {
  Options o;
  Context ctx;
  std::vector<uint8_t> regfile;
  // A list file that cannot be read is a bad value: registering nothing would empty the plug-in list.
  if (!Parse(args, &o) || !MakeBase(o.base.value_or(L"."), &ctx.base) ||
      (!o.geninfo && o.regfile && !ReadFileBytes(*o.regfile, &regfile))) {
    fputs(kUsage, stdout);
    return -1;
  }
  if (!tools::ReadKeySetting("PLUGINREGISTRAR_LIST_KEY", kDefaultListKey, ctx.listKey)) {
    fputs("PLUGINREGISTRAR_LIST_KEY must be 32 hexadecimal digits\n", stderr);
    return 1;
  }
  Big key;
  // A missing signing key does not end the run here: the plug-ins are still gone through and
  // reported, and the return comes just before WriteList.
  const bool haveKey = LoadSigningKey(&key);
  if (haveKey)
    ctx.signingKey = key;

  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  // Any earlier "OSRoot:" is removed before the new one is added. LoadData, PutDigest and the
  // signing open their files through it.
  FS::RemoveFileSystem(L"OSRoot:");
  FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");

  Ref<INVArray> list;
  Util::Data::CreateNVArray(&list.p);
  bool ok = true;
  // This mode adds nothing to the list, so the list written at the end holds the global digest at
  // most.
  if (o.geninfo) {
    const std::wstring name = tools::Trimmed(*o.geninfo);
    std::vector<uint8_t> block;
    if (name.empty() || !ctx.signingKey || !BuildSignatureBlock(ctx.base, name, *ctx.signingKey, &block)) {
      Report("处理插件[%s]失败", name);
      ok = false;
    } else if (block.size() <= kMaxInfoDbBytes) {
      INVFile* file = nullptr;
      const std::wstring path = L"OSRoot:" + ctx.base + name + L"/info.db";
      Ref<INVBuffer> buffer;
      Util::Data::CreateNVBuffer(&buffer.p);
      buffer->SetData(block.data(), static_cast<DWORD>(block.size()));
      DWORD written = 0;
      ok = SUCCEEDED(FS::CreateFileW(path.c_str(), NVFILE_MODE_WRITE | NVFILE_MODE_CREATE, &file)) &&
           SUCCEEDED(file->Write(buffer.p, &written)) && written == block.size();
      if (file) {
        // Close stands on the left so that it runs even after a failed write, and the earlier
        // failure is kept.
        ok = SUCCEEDED(file->Close()) && ok;
        file->Release();
      }
    }
  } else if (o.regfile) {
    const std::wstring text = win::Utf8ToWide(std::string(regfile.begin(), regfile.end()));
    // Lines end with LF or CR LF: a CR is dropped only where it is there.
    size_t start = 0;
    // The loop goes one step past the end so that a last line without a line feed counts:
    // "one\ntwo\n\nthree" gives three names, the blank line being skipped.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != L'\n')
        continue;
      size_t end = i;
      if (i < text.size() && end > start && text[end - 1] == L'\r')
        --end;
      std::wstring line = text.substr(start, end - start);
      if (!line.empty())
        RegisterInto(ctx, line, list.p);
      start = i + 1;
    }
  } else if (o.regall) {
    if (DIR* dir = opendir(win::WideToUtf8(ctx.base).c_str())) {
      while (dirent* e = readdir(dir)) {
        struct stat st;
        std::string full = win::WideToUtf8(ctx.base) + e->d_name;
        // The dot test drops "." and ".." as well as hidden folders. stat follows links, so a link
        // to a folder is registered like a folder.
        if (e->d_name[0] == '.' || stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          continue;
        RegisterInto(ctx, win::Utf8ToWide(e->d_name), list.p);
      }
      closedir(dir);
    }
  } else {
    std::vector<uint8_t> old;
    Ref<INVArray> previous;
    Util::Data::CreateNVArray(&previous.p);
    if (ReadFileBytes(ctx.base + L"pluginList.db", &old))
      DecodePluginList(old.data(), old.size(), ctx.listKey, previous.p);
    // The map's order becomes the list's order, so -reg writes the plug-ins sorted by lower-case
    // name.
    std::map<std::wstring, INVData*> byName;  // lower-cased name -> record (one reference each)
    // Takes one reference for the map. If the name is already there, emplace keeps the old record,
    // so it is released and replaced and the later one wins. Records without a name are dropped,
    // which removes the old digest entry before WriteList makes a new one.
    auto index = [&](INVData* record) {
      LPCWSTR name = nullptr;
      if (FAILED(record->GetString(L"strPluginName", &name)) || !*name)
        return;
      record->AddRef();
      auto [it, added] = byName.emplace(tools::LowerCase(name), record);
      if (!added) {
        it->second->Release();
        it->second = record;
      }
    };
    for (DWORD i = 0; i < previous->GetCount(); ++i) {
      Ref<INVData> record;
      previous->GetAt(i, &record.p);
      index(record.p);
    }
    const std::wstring name = tools::Trimmed(*o.reg);
    // The old record goes before the new one is tried, so a plug-in that no longer registers
    // disappears from the list.
    if (auto it = byName.find(tools::LowerCase(name)); it != byName.end()) {
      it->second->Release();
      byName.erase(it);
    }
    Ref<INVData> record;
    Util::Data::CreateNVData(&record.p);
    if (Register(ctx, name, record.p))
      index(record.p);
    for (auto& [lower, r] : byName) {
      list->Add(r);
      // Gives back the reference that index took.
      r->Release();
    }
  }
  Util::Misc::ClearDeadQueue();
  // Without the signing key no plug-in can be signed: the list is not replaced by one that lacks them.
  if (!haveKey)
    return 1;
  // WriteList stands first, so the list is written even when -geninfo failed, and the exit code
  // still reports the failure.
  return WriteList(ctx, list.p) && ok ? 0 : 1;
}

}  // namespace registrar
