// The registrar as a process, checked by a reader of our own that plays the list's outside consumer:
// decipher "pluginList.db" with the list key, load it, and verify every signature block with the public key.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <Common/FS.h>
#include <Common/NVData.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Registrar.h"
#include "ToolTestFiles.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using tooltest::ReadFile;
using tooltest::WriteFile;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;



// Computes the expected digests with OpenSSL directly, so they do not depend on the library's
// GetFileHash that the program uses.
Bytes Sha256(const std::string& bytes) {
  Bytes out(32);
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string Str(INVData* d, const wchar_t* key) {
  LPCWSTR v = nullptr;
  return SUCCEEDED(d->GetString(key, &v)) ? win::WideToUtf8(v) : "<none>";
}

// Copies the bytes out so the buffer can be released at once. A missing field gives an empty
// vector, which can never equal a 32-byte digest.
Bytes Buf(INVData* d, const wchar_t* key) {
  INVBuffer* b = nullptr;
  if (FAILED(d->GetBuffer(key, &b)))
    return {};
  Bytes out(b->GetData(), b->GetData() + b->GetSize());
  b->Release();
  return out;
}

// A serialised data object {pluginlist: {name: {plugin: [{...}]}}} or {plugin: [{...}]}.
std::string DataDescription(const std::map<std::string, std::map<std::string, std::string>>& byName, bool global) {
  // In the global form each holder is filed under its plug-in's name, which must be in lower case
  // for Register to find it. In the other form the array sits at the top and the name is not used
  // as a key, so one plug-in per call is expected. An empty map with global set gives a valid file
  // that lists nothing.
  INVData* top = nullptr;
  Util::Data::CreateNVData(&top);
  INVData* list = nullptr;
  Util::Data::CreateNVData(&list);
  for (const auto& [name, fields] : byName) {
    INVData* holder = nullptr;
    Util::Data::CreateNVData(&holder);
    INVArray* array = nullptr;
    Util::Data::CreateNVArray(&array);
    INVData* element = nullptr;
    Util::Data::CreateNVData(&element);
    for (const auto& [k, v] : fields)
      element->PutString(win::Utf8ToWide(k).c_str(), win::Utf8ToWide(v).c_str());
    array->Add(element);
    holder->PutArray(L"plugin", array);
    if (global)
      list->PutData(win::Utf8ToWide(name).c_str(), holder);
    else
      top->PutArray(L"plugin", array);
    element->Release();
    array->Release();
    holder->Release();
  }
  if (global)
    top->PutData(L"pluginlist", list);
  INVBuffer* bytes = nullptr;
  top->Serialize(&bytes);
  // The serialised bytes are copied before the buffer is released.
  std::string out(reinterpret_cast<char*>(bytes->GetData()), bytes->GetSize());
  bytes->Release();
  list->Release();
  top->Release();
  return out;
}

// The "other" element stands before "plugin" so that the reader has to skip a child it does not
// want. The unique-id is fixed at 12, which the tests expect back as a number.
std::string XmlDescription(const std::string& name, const std::string& version = "1.0") {
  return "<?xml version=\"1.0\"?>\n<plugins>\n  <other/>\n  <plugin name=\"" + name + "\" version=\"" + version +
         "\" au-guid=\"{G-" + name + "}\" au-bitid=\"b1\" unique-id=\"12\">\n"
         "    <entry-object path=\"bin\" dllname=\"" + name + ".so\"/>\n  </plugin>\n</plugins>\n";
}

// A parsed signature block: the name list and r, s.
struct Block {
  std::vector<std::string> names;  // the plug-in name first
  Bytes r, s;
};

// Undoes BuildSignatureBlock. For plug-in "beta" without listed files the block starts 00 06, the
// length of the first part, then 00 04 and the four letters of the name; the second part follows
// with its own length.
bool ParseBlock(const Bytes& b, Block* out) {
  // Reads one length-prefixed part, high byte first, and moves the position only when the whole
  // part lies inside the block.
  auto take = [&](size_t& pos, Bytes* part) {
    if (pos + 2 > b.size())
      return false;
    size_t n = size_t{b[pos]} << 8 | b[pos + 1];
    if (pos + 2 + n > b.size())
      return false;
    part->assign(b.begin() + pos + 2, b.begin() + pos + 2 + n);
    pos += 2 + n;
    return true;
  };
  size_t pos = 0;
  Bytes part1, part2;
  // Both parts must use up the block exactly, so trailing bytes make it invalid, and the second
  // part must at least hold the length of r.
  if (!take(pos, &part1) || !take(pos, &part2) || pos != b.size() || part2.size() < 2)
    return false;
  for (size_t p = 0; p < part1.size();) {
    size_t n = size_t{part1[p]} << 8 | part1[p + 1];
    out->names.emplace_back(part1.begin() + p + 2, part1.begin() + p + 2 + n);
    p += 2 + n;
  }
  size_t rn = size_t{part2[0]} << 8 | part2[1];
  out->r.assign(part2.begin() + 2, part2.begin() + 2 + rn);
  // s has no length of its own and takes whatever follows r.
  out->s.assign(part2.begin() + 2 + rn, part2.end());
  return true;
}

// Gives each test its own folder and key pair. The program runs as a child process and gets its
// keys through the environment, while the test keeps the key to verify what comes back.
class PluginRegistrar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same key is kept in key_ for verifying and written as PEM for the program, so a block
    // that verifies must have been signed with the key the setting names.
    key_ = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    ASSERT_EQ(EC_KEY_generate_key(key_), 1);
    EVP_PKEY* pkey = EVP_PKEY_new();
    EVP_PKEY_set1_EC_KEY(pkey, key_);
    FILE* f = fopen(P("signing.pem").c_str(), "wb");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    EVP_PKEY_free(pkey);
    setenv("PLUGINREGISTRAR_SIGNING_KEY", P("signing.pem").c_str(), 1);
    // ReadList deciphers with the built-in key, so a list key left in the caller's environment
    // would make every list read as empty.
    unsetenv("PLUGINREGISTRAR_LIST_KEY");
    fs::create_directories(Base());
    // The test process needs its own mount, because one test calls BuildSignatureBlock directly
    // instead of through the program.
    FS::RemoveFileSystem(L"OSRoot:");
    FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");
  }
  void TearDown() override {
    EC_KEY_free(key_);
    unsetenv("PLUGINREGISTRAR_SIGNING_KEY");
    FS::RemoveFileSystem(L"OSRoot:");
  }

  // Paths from P lie beside the base folder and those from B inside it, so the key and the name
  // files stay out of what -regall scans.
  std::string P(const std::string& s) const { return dir_ + "/" + s; }
  std::string Base() const { return dir_ + "/base"; }
  std::string B(const std::string& s) const { return Base() + "/" + s; }

  // The base folder is put in front of the arguments, so a test that passes its own -base gives
  // the option twice, which Parse refuses. The captured output also has to hold the error
  // messages, since tests search it for the text of Report.
  int Run(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"-base", Base()});
    return tooltest::RunTool(PLUGINREGISTRAR_PROGRAM, args, out, true);
  }

  // The list as its consumer reads it.
  std::vector<INVData*> ReadList() {
    const std::string file = ReadFile(B("pluginList.db"));
    EXPECT_GE(file.size(), 2u);
    // The two zero bytes are checked on the raw file, as DecodePluginList would merely return an
    // empty list without them.
    EXPECT_EQ(file.substr(0, 2), std::string(2, '\0'));
    INVArray* list = nullptr;
    Util::Data::CreateNVArray(&list);
    registrar::DecodePluginList(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                registrar::kDefaultListKey, list);
    std::vector<INVData*> out;
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      INVData* d = nullptr;
      // The reference taken here keeps the record usable after the array is released.
      list->GetAt(i, &d);
      out.push_back(d);
    }
    list->Release();
    // Remembers the records so that the destructor can release them. Tests may therefore go on
    // using an earlier list after reading a newer one.
    lists_.push_back(out);
    return out;
  }
  ~PluginRegistrar() override {
    for (auto& l : lists_)
      for (INVData* d : l)
        d->Release();
  }

  // Verifies a block against the files as they are now in the plug-in's folder.
  bool Verify(const Bytes& bytes, const std::string& folder, Block* parsed = nullptr) {
    Block b;
    if (!ParseBlock(bytes, &b) || b.names.empty())
      return false;
    // Rebuilds the signed message as BuildSignatureBlock makes it: the bare name without a length,
    // then 32 digest bytes per listed file, in list order. A plug-in "alpha" with one file gives 5
    // + 32 = 37 bytes.
    std::string message = b.names[0];
    for (size_t i = 1; i < b.names.size(); ++i) {
      std::string rel = b.names[i];
      for (char& c : rel)
        if (c == '\\')
          c = '/';
      Bytes d = Sha256(ReadFile(B(folder) + "/" + rel));
      message.append(d.begin(), d.end());
    }
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing the signature frees them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(b.r.data(), static_cast<int>(b.r.size()), nullptr),
                   BN_bin2bn(b.s.data(), static_cast<int>(b.s.size()), nullptr));
    // The call returns -1 on an error and 0 on a mismatch, so only 1 counts as verified.
    bool ok = ECDSA_do_verify(digest, 32, sig, key_) == 1;
    ECDSA_SIG_free(sig);
    if (parsed)
      *parsed = b;
    return ok;
  }

  std::string dir_ = vocora::testing::MakeTempDir("reg");
  EC_KEY* key_ = nullptr;
  std::vector<std::vector<INVData*>> lists_;
};

TEST_F(PluginRegistrar, RegAllReadsEachDescriptionAndSignsEveryPlugin) {
  WriteFile(B("alpha/plugin.tpc"), XmlDescription("Alpha", "2.1"));
  // Of the three listed files just the first counts: the second does not exist, and the third
  // leaves the folder although its target is really there.
  WriteFile(B("alpha/Info.ini"), "[VerifyFileList]\nVerifyFilecount=3\nVerifyFile1=bin\\alpha.so\n"
                                 "VerifyFile2=missing.txt\nVerifyFile3=..\\beta\\plugin.tpc.nvd\n");
  WriteFile(B("alpha/bin/alpha.so"), "module bytes");
  WriteFile(B("beta/plugin.tpc.nvd"),
            DataDescription({{"beta", {{"name", "beta"}, {"version", "3"}, {"unique-id", "x9"}}}}, false));
  // gamma has its own XML with version "own" as well as an entry in the global file, so the
  // version in the list shows which one was used.
  WriteFile(B("gamma/plugin.tpc"), XmlDescription("gamma", "own"));
  const std::string global =
      DataDescription({{"gamma", {{"name", "gamma"}, {"version", "global"}, {"au-guid", "{g}"}}}}, true);
  WriteFile(B("pluginlist.tpc.nvd"), global);
  // The leading dot must keep this folder out, although its description is well formed.
  WriteFile(B(".hidden/plugin.tpc"), XmlDescription(".hidden"));
  WriteFile(B("broken/plugin.tpc"), "<plugins><plugin name=");
  WriteFile(B("wrongname/plugin.tpc"), XmlDescription("somethingelse"));

  std::string out;
  // The option in capitals shows that case is ignored. The exit code is 0 even though "broken" and
  // "wrongname" fail, as a failed plug-in is only left out.
  ASSERT_EQ(Run({"-REGALL"}, &out), 0) << out;
  EXPECT_NE(out.find("解析插件[broken]的plugin.tpc失败"), std::string::npos) << out;

  std::vector<INVData*> list = ReadList();
  ASSERT_EQ(list.size(), 4u) << out;  // the hash entry and three plug-ins
  EXPECT_EQ(list[0]->GetCount(), 1u);
  EXPECT_EQ(Buf(list[0], L"bufHash"), Sha256(global));
  std::map<std::string, INVData*> byName;
  // The order in which the folders are read is not fixed, so the plug-ins are looked up by name;
  // only the digest entry has a known place.
  for (size_t i = 1; i < list.size(); ++i)
    byName[Str(list[i], L"strPluginName")] = list[i];
  ASSERT_EQ(byName.size(), 3u);

  // The record keeps the spelling of the description, "Alpha", although the folder and the name in
  // the block are "alpha".
  INVData* alpha = byName.at("Alpha");
  EXPECT_EQ(Str(alpha, L"strVersion"), "2.1");
  EXPECT_EQ(Str(alpha, L"strAUGuid"), "{G-Alpha}");
  EXPECT_EQ(Str(alpha, L"bitID"), "b1");
  INT id = 0;
  alpha->GetInt(L"dwUniqueID", &id);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(Buf(alpha, L"bufHash"), Sha256(ReadFile(B("alpha/plugin.tpc"))));
  Block block;
  EXPECT_TRUE(Verify(Buf(alpha, L"buffPluginSig"), "alpha", &block));
  // The name in lower case; the missing file and the one outside the folder are left out.
  EXPECT_EQ(block.names, (std::vector<std::string>{"alpha", "bin\\alpha.so"}));

  INVData* beta = byName.at("beta");
  EXPECT_EQ(Str(beta, L"strVersion"), "3");
  beta->GetInt(L"dwUniqueID", &id);
  // id still held 12 from alpha, so a 0 here shows that the field is present in beta's record and
  // was read.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(Buf(beta, L"bufHash"), Sha256(ReadFile(B("beta/plugin.tpc.nvd"))));
  EXPECT_TRUE(Verify(Buf(beta, L"buffPluginSig"), "beta", &block));
  EXPECT_EQ(block.names, (std::vector<std::string>{"beta"}));  // no Info.ini: the name alone

  // The global description wins over the plug-in's own and gives no digest.
  INVData* gamma = byName.at("gamma");
  EXPECT_EQ(Str(gamma, L"strVersion"), "global");
  EXPECT_EQ(gamma->GetType(L"bufHash"), static_cast<DWORD>(NVDATA_NONE));
  EXPECT_TRUE(Verify(Buf(gamma, L"buffPluginSig"), "gamma"));

  // A changed byte of a listed file breaks the signature; a change of an unlisted one does not.
  WriteFile(B("alpha/unlisted.txt"), "anything");
  EXPECT_TRUE(Verify(Buf(alpha, L"buffPluginSig"), "alpha"));
  // The new text has the same length and differs in one byte, so only the digest can reveal the
  // change.
  WriteFile(B("alpha/bin/alpha.so"), "module bytez");
  EXPECT_FALSE(Verify(Buf(alpha, L"buffPluginSig"), "alpha"));
}

TEST_F(PluginRegistrar, RegReplacesOnePluginAndKeepsTheOthers) {
  // All three names are in lower case and none is in the global file, which does not exist here.
  // The list thus has no digest entry and its size is the number of plug-ins.
  WriteFile(B("zeta/plugin.tpc"), XmlDescription("zeta"));
  WriteFile(B("beta/plugin.tpc"), XmlDescription("beta"));
  WriteFile(B("alpha/plugin.tpc"), XmlDescription("alpha"));
  std::string out;
  ASSERT_EQ(Run({"-regall"}, &out), 0) << out;
  EXPECT_NE(out.find("生成pluginlist.tpc.nvd哈希值失败，找不到文件：" + B("pluginlist.tpc.nvd")), std::string::npos);
  ASSERT_EQ(ReadList().size(), 3u);

  // beta no longer registers: "-reg" drops it and keeps the others, in name order.
  fs::remove(B("beta/plugin.tpc"));
  // The blanks and capitals must still match the stored "beta", or the old record would survive.
  ASSERT_EQ(Run({"-reg", " BETA "}, &out), 0) << out;
  std::vector<INVData*> list = ReadList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Str(list[0], L"strPluginName"), "alpha");
  EXPECT_EQ(Str(list[1], L"strPluginName"), "zeta");

  WriteFile(B("Mid/plugin.tpc"), XmlDescription("Mid", "9"));
  ASSERT_EQ(Run({"-Reg", "Mid"}, &out), 0) << out;
  list = ReadList();
  ASSERT_EQ(list.size(), 3u);
  // Sorting uses the lower-case name, so "mid" falls between "alpha" and "zeta". Sorted as
  // written, "Mid" would come first, since capitals precede small letters.
  EXPECT_EQ(Str(list[1], L"strPluginName"), "Mid");
  EXPECT_TRUE(Verify(Buf(list[1], L"buffPluginSig"), "Mid"));
  // zeta was not registered again, so its block has been through two decipher and encipher rounds
  // unchanged.
  EXPECT_TRUE(Verify(Buf(list[2], L"buffPluginSig"), "zeta"));  // kept records keep their blocks
}

TEST_F(PluginRegistrar, RegFileTakesLfAndCrLfLines) {
  for (const char* name : {"one", "two", "three"})
    WriteFile(B(std::string(name) + "/plugin.tpc"), XmlDescription(name));
  // Covers a blank line in the middle and a last line without a line feed; neither may add or lose
  // a name.
  WriteFile(P("lf.txt"), "one\ntwo\n\nthree");
  std::string out;
  ASSERT_EQ(Run({"-regfile", P("lf.txt")}, &out), 0) << out;
  EXPECT_EQ(ReadList().size(), 3u) << out;
  WriteFile(P("crlf.txt"), "one\r\ntwo\r\n");
  ASSERT_EQ(Run({"-regfile", P("crlf.txt")}, &out), 0) << out;
  std::vector<INVData*> list = ReadList();
  // Two and not three: -regfile builds the list from nothing, so "three" from the run before is
  // gone. The order is that of the lines.
  ASSERT_EQ(list.size(), 2u) << out;
  EXPECT_EQ(Str(list[0], L"strPluginName"), "one");
  EXPECT_EQ(Str(list[1], L"strPluginName"), "two");
}

TEST_F(PluginRegistrar, GenInfoWritesTheBlockAndAListOfAtMostTheHash) {
  WriteFile(B("alpha/plugin.tpc"), XmlDescription("alpha"));
  WriteFile(B("alpha/Info.ini"), "[VerifyFileList]\nVerifyFilecount=1\nVerifyFile1=plugin.tpc\n");
  std::string out;
  // Fills the list first, so the empty list found after -geninfo shows that the file was really
  // replaced.
  ASSERT_EQ(Run({"-regall"}, &out), 0) << out;
  ASSERT_EQ(Run({"-geninfo", "alpha"}, &out), 0) << out;
  const std::string info = ReadFile(B("alpha/info.db"));
  Block block;
  EXPECT_TRUE(Verify(Bytes(info.begin(), info.end()), "alpha", &block));
  // A description may itself be a listed file, and its path appears in the block just as Info.ini
  // gives it.
  EXPECT_EQ(block.names, (std::vector<std::string>{"alpha", "plugin.tpc"}));
  EXPECT_TRUE(ReadList().empty());
  // With a global file present, even one that lists no plug-in, the list gains exactly its digest
  // entry.
  WriteFile(B("pluginlist.tpc.nvd"), DataDescription({}, true));
  ASSERT_EQ(Run({"-geninfo", "alpha"}, &out), 0) << out;
  std::vector<INVData*> list = ReadList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Buf(list[0], L"bufHash"), Sha256(ReadFile(B("pluginlist.tpc.nvd"))));
}

TEST_F(PluginRegistrar, UsageAndFailures) {
  const std::string usage =
      "usage:\n    pluginregistrar [-base basedir] <-regall | -reg pluginname>\n    the default basedir is the current "
      "directory.\n";
  WriteFile(B("alpha/plugin.tpc"), XmlDescription("alpha"));
  // Covers no arguments, two modes at once, a blank name, a missing value, a repeated option, an
  // unreadable name file and a word that is no option.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"-reg", "alpha", "-regall"}, {"-reg", "   "}, {"-reg"}, {"-regall", "-regall"},
      {"-regall", "-base", P("missing")}, {"-regfile", P("missing.txt")}, {"stray"}};
  for (const auto& args : bad) {
    std::string out;
    // A process passes on only the low eight bits of its exit code, so -1 arrives as 255.
    EXPECT_EQ(Run(args, &out), 255) << (args.empty() ? "" : args[0]);  // -1
    // The whole output must equal the usage text, so no other message may be printed for a bad
    // command line.
    EXPECT_EQ(out, usage) << (args.empty() ? "" : args[0]);
  }
  // This has to be checked before the first successful run below creates the file.
  EXPECT_FALSE(fs::exists(B("pluginList.db")));

  // Without the signing key nothing is signed and the list is not replaced.
  unsetenv("PLUGINREGISTRAR_SIGNING_KEY");
  std::string out;
  EXPECT_EQ(Run({"-regall"}, &out), 1);
  // The plug-in is reported by name, which shows that the run goes through the folders even
  // without a key and fails only when signing.
  EXPECT_NE(out.find("处理插件[alpha]失败"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(B("pluginList.db")));
  // The runs below need the key again; the first of them must succeed to show that the later
  // failure comes from the folder's permissions alone.
  setenv("PLUGINREGISTRAR_SIGNING_KEY", P("signing.pem").c_str(), 1);

  // A base folder that cannot be written: the list is not saved.
  ASSERT_EQ(Run({"-regall"}, &out), 0) << out;
  // Read and execute rights still let the program list the folder and read the descriptions, so it
  // gets as far as saving the list.
  fs::permissions(Base(), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(Base().c_str(), W_OK) != 0) {  // root writes everywhere
    EXPECT_EQ(Run({"-regall"}, &out), 1);
    EXPECT_NE(out.find("保存pluginlist.db失败\n"), std::string::npos) << out;
  }
  // Gives the write right back so that the folder's contents can be removed again.
  fs::permissions(Base(), fs::perms::owner_all);
}

// Uses no fixture, because the codec and the XML reader work in memory without a folder, a signing
// key or a mount.
TEST(PluginSignature, ListCodecAndBlockShape) {
  // A flipped byte of the list makes it read as empty; the list deciphers only with its key.
  INVArray* list = nullptr;
  Util::Data::CreateNVArray(&list);
  INVData* record = nullptr;
  Util::Data::CreateNVData(&record);
  record->PutString(L"strPluginName", L"p");
  list->Add(record);
  Bytes file;
  ASSERT_TRUE(registrar::EncodePluginList(list, registrar::kDefaultListKey, &file));
  ASSERT_EQ(file[0], 0);
  ASSERT_EQ(file[1], 0);
  INVArray* back = nullptr;
  Util::Data::CreateNVArray(&back);
  registrar::DecodePluginList(file.data(), file.size(), registrar::kDefaultListKey, back);
  EXPECT_EQ(back->GetCount(), 1u);
  // Changes one bit in each byte in turn. A change in bytes 0 or 1 is caught by the test for
  // zeros, a later one by the deciphering or the load. The array held a record from the call
  // above, so the first round also shows that it is emptied.
  for (size_t i = 0; i < file.size(); ++i) {
    Bytes bad = file;
    bad[i] ^= 0x10;
    registrar::DecodePluginList(bad.data(), bad.size(), registrar::kDefaultListKey, back);
    EXPECT_EQ(back->GetCount(), 0u) << i;
  }
  // A different key must give an empty list rather than a damaged one.
  const unsigned char other[16] = {9};
  registrar::DecodePluginList(file.data(), file.size(), other, back);
  EXPECT_EQ(back->GetCount(), 0u);
  back->Release();
  record->Release();
  list->Release();

  // The XML reader takes the first "plugin" child of the document element and refuses what is not XML.
  INVData* r = nullptr;
  Util::Data::CreateNVData(&r);
  // The "plugin" element comes second in this text, after "other".
  EXPECT_TRUE(registrar::RecordFromXml(XmlDescription("x", "5"), r));
  EXPECT_EQ(Str(r, L"strVersion"), "5");
  // Well-formed XML without a "plugin" child is refused just like text that is not XML.
  EXPECT_FALSE(registrar::RecordFromXml("<plugins/>", r));
  EXPECT_FALSE(registrar::RecordFromXml("not xml", r));
  // Either outcome is accepted, refusing the document or reading it, as long as the name does not
  // contain "root", a word the password file normally holds. That would mean the outside entity
  // had been loaded.
  EXPECT_FALSE(registrar::RecordFromXml(
      "<!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><p><plugin name=\"&e;\"/></p>", r) &&
      Str(r, L"strPluginName").find("root") != std::string::npos);
  r->Release();
}

TEST_F(PluginRegistrar, UpperCaseNamesGiveTheSameBlockContent) {
  // No description is needed here, since BuildSignatureBlock reads only Info.ini and the listed
  // files.
  WriteFile(B("MyPlug/Info.ini"), "[VerifyFileList]\nVerifyFilecount=1\nVerifyFile1=a.bin\n");
  WriteFile(B("MyPlug/a.bin"), "a");
  Big key;
  unsigned char priv[32];
  // Padding to 32 bytes matters because from_binary is told to read all 32, whatever the size of
  // the random key.
  BN_bn2binpad(EC_KEY_get0_private_key(key_), priv, 32);
  key.from_binary(32, priv);
  Bytes upper, lower;
  ASSERT_TRUE(registrar::BuildSignatureBlock(win::Utf8ToWide(Base() + "/"), L"MyPlug", key, &upper));
  // Renamed between the two calls so that each finds its folder under the exact name it is given.
  // Both blocks are then verified against the renamed folder.
  fs::rename(B("MyPlug"), B("myplug"));
  ASSERT_TRUE(registrar::BuildSignatureBlock(win::Utf8ToWide(Base() + "/"), L"myplug", key, &lower));
  Block a, b;
  ASSERT_TRUE(Verify(upper, "myplug", &a));
  ASSERT_TRUE(Verify(lower, "myplug", &b));
  // The names are compared and not the whole blocks, because ECDSA commonly uses a fresh random
  // number per signature, so two valid signatures of the same message can differ.
  EXPECT_EQ(a.names, b.names);
  EXPECT_EQ(a.names, (std::vector<std::string>{"myplug", "a.bin"}));
}

}  // namespace
