// What the packaging tools use of the library: serialised data objects and arrays, the byte packer, ECDSA
// signatures, writable packages and tree copies.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <Common/Ecdsa.h>
#include <Common/FS.h>
#include <Common/NVCommPack.h>
#include <Common/NVData.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one COM reference and releases it at the end of the scope. Calls fill it through the
// address of p, so it must be empty then, or the reference it held is lost; a copy would release
// twice.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p)
      p->Release();
  }
  T* operator->() const { return p; }
};

Bytes Serialized(INVData* d) {
  Ref<INVBuffer> b;
  EXPECT_EQ(d->Serialize(&b.p), S_OK);
  // A failure is recorded above but does not stop the test, so a null buffer is turned into an
  // empty result.
  return b.p ? Bytes(b->GetData(), b->GetData() + b->GetSize()) : Bytes();
}

// A record with every kind the tools store, a nested object and an array of two objects.
void FillSample(INVData* d) {
  d->PutString(L"strPluginName", L"Karaoke插件");
  d->PutString(L"empty", L"");
  d->PutInt(L"dwUniqueID", -42);
  d->PutUInt(L"uint", 0xFFFFFFFFu);
  d->PutInt64(L"int64", -1234567890123LL);
  d->PutBool(L"flag", TRUE);
  d->PutMetadata(L"meta", L"0xFF");
  const uint8_t raw[] = {0, 1, 2, 255};
  d->PutBuffer(L"bufHash", raw, sizeof raw);
  // A null buffer of size 0, like the empty string above, checks that a length of zero survives
  // the round trip.
  d->PutBuffer(L"none", nullptr, 0);
  Ref<INVData> sub;
  Util::Data::CreateNVData(&sub.p);
  sub->PutString(L"name", L"inner");
  // The local reference ends with this function, so the parent has to keep the nested object
  // itself; the same goes for the array and its items.
  d->PutData(L"sub", sub.p);
  Ref<INVArray> array;
  Util::Data::CreateNVArray(&array.p);
  for (int i = 0; i < 2; ++i) {
    Ref<INVData> item;
    Util::Data::CreateNVData(&item.p);
    item->PutInt(L"i", i);
    array->Add(item.p);
  }
  d->PutArray(L"plugin", array.p);
}

TEST(NVDataSerialize, ObjectsAndArraysRoundTripEqual) {
  Ref<INVData> d;
  Util::Data::CreateNVData(&d.p);
  FillSample(d.p);
  const Bytes bytes = Serialized(d.p);

  Ref<INVData> back;
  Util::Data::CreateNVData(&back.p);
  // Load replaces the content rather than merging into it: this key must be gone afterwards.
  back->PutString(L"stale", L"gone after the load");
  ASSERT_EQ(back->Load(bytes.data(), static_cast<DWORD>(bytes.size())), S_OK);
  EXPECT_EQ(Serialized(back.p), bytes);  // same keys, kinds, values and order
  LPCWSTR text = nullptr;
  ASSERT_EQ(back->GetString(L"strPluginName", &text), S_OK);
  EXPECT_STREQ(text, L"Karaoke插件");
  EXPECT_EQ(back->GetType(L"stale"), static_cast<DWORD>(NVDATA_NONE));
  EXPECT_EQ(back->GetType(L"dwUniqueID"), static_cast<DWORD>(NVDATA_INT));
  INT i = 0;
  back->GetInt(L"dwUniqueID", &i);
  EXPECT_EQ(i, -42);
  Ref<INVData> sub;
  ASSERT_EQ(back->GetData(L"sub", &sub.p), S_OK);
  ASSERT_EQ(sub->GetString(L"name", &text), S_OK);
  EXPECT_STREQ(text, L"inner");
  Ref<INVArray> array;
  ASSERT_EQ(back->GetArray(L"plugin", &array.p), S_OK);
  ASSERT_EQ(array->GetCount(), 2u);
  Ref<INVData> second;
  ASSERT_EQ(array->GetAt(1, &second.p), S_OK);
  second->GetInt(L"i", &i);
  EXPECT_EQ(i, 1);

  // An array document on its own, with an element inserted at the front.
  Ref<INVData> first;
  Util::Data::CreateNVData(&first.p);
  first->PutString(L"k", L"v");
  ASSERT_EQ(array->Insert(0, first.p), S_OK);
  Ref<INVBuffer> arrayBytes;
  ASSERT_EQ(array->Serialize(&arrayBytes.p), S_OK);
  Ref<INVArray> arrayBack;
  Util::Data::CreateNVArray(&arrayBack.p);
  ASSERT_EQ(arrayBack->Load(arrayBytes->GetData(), arrayBytes->GetSize()), S_OK);
  ASSERT_EQ(arrayBack->GetCount(), 3u);
  Ref<INVData> front;
  arrayBack->GetAt(0, &front.p);
  ASSERT_EQ(front->GetString(L"k", &text), S_OK);
  EXPECT_STREQ(text, L"v");
  // An array document is no object document and the other way round.
  EXPECT_LT(back->Load(arrayBytes->GetData(), arrayBytes->GetSize()), 0);
  EXPECT_LT(arrayBack->Load(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
}

TEST(NVDataSerialize, TruncatedOrFlippedBytesAreMalformedAndChangeNothing) {
  Ref<INVData> d;
  Util::Data::CreateNVData(&d.p);
  FillSample(d.p);
  const Bytes bytes = Serialized(d.p);
  Ref<INVData> target;
  Util::Data::CreateNVData(&target.p);
  target->PutString(L"kept", L"yes");
  // Each proper prefix is tried, from no bytes to all but the last. The same target takes every
  // failed load, so the check at the end shows that none of them touched it.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_LT(target->Load(bytes.data(), static_cast<DWORD>(n)), 0) << "truncated to " << n;
  Bytes longer = bytes;
  // One byte too many is refused as well: a document has to use up its input exactly.
  longer.push_back(0);
  EXPECT_LT(target->Load(longer.data(), static_cast<DWORD>(longer.size())), 0);
  // Flipped bits either fail or load something else; they never crash or read past the end.
  size_t refused = 0;
  for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    Bytes bad = bytes;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Ref<INVData> t;
    Util::Data::CreateNVData(&t.p);
    // A load that succeeds must give other bytes when serialised again, since a flip that came
    // back as the original would have been overlooked.
    HRESULT hr = t->Load(bad.data(), static_cast<DWORD>(bad.size()));
    if (FAILED(hr))
      ++refused;
    else
      EXPECT_NE(Serialized(t.p), bytes) << bit;
  }
  EXPECT_GT(refused, 0u);
  LPCWSTR text = nullptr;
  ASSERT_EQ(target->GetString(L"kept", &text), S_OK);
  EXPECT_EQ(target->GetCount(), 1u);
}

TEST(NVDataSerialize, BoundsOfTheLayout) {
  // A count larger than the bytes left, nesting past the bound, a repeated key, an unknown kind.
  auto doc = [](std::initializer_list<uint8_t> body) {
    Bytes b = {'N', 'V', 'D', '1'};
    b.insert(b.end(), body);
    return b;
  };
  // Starts an object with one entry; each level appended below is the key "k" (length 1, one
  // 16-bit unit), the object kind and again a count of 1.
  Bytes deep = {'N', 'V', 'D', '1', NVSERIAL_OBJECT, 1, 0, 0, 0};
  for (int i = 0; i < kNVSerialMaxDepth + 1; ++i) {
    Bytes level = {1, 0, 0, 0, 'k', 0, NVSERIAL_OBJECT, 1, 0, 0, 0};
    deep.insert(deep.end(), level.begin(), level.end());
  }
  // The innermost count is still 1 with nothing after it. Changing it to 0 makes the document
  // complete, so depth is the only thing to refuse.
  deep.resize(deep.size() - 4);
  deep.insert(deep.end(), {0, 0, 0, 0});
  // After the magic comes the kind, then a 32-bit little-endian count and the entries: key length
  // in 16-bit units, the key, a kind byte and the value. So the first case claims 0x7FFFFFFF
  // entries with no bytes behind it, the second a key of 0xFFFFFFFF units, and the surrogate case
  // holds the lone unit 0xD800.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"huge count", doc({NVSERIAL_OBJECT, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"huge text", doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"repeated key", doc({NVSERIAL_OBJECT, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 1, 1, 0, 0, 0, 'a', 0, 1, 0})},
      {"unknown kind", doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0x7E})},
      {"bool not 0 or 1", doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 2})},
      {"bad magic", Bytes{'N', 'V', 'D', '2', NVSERIAL_OBJECT, 0, 0, 0, 0}},
      {"zero unit in a key", doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 1, 1})},
      {"lone surrogate in a text", doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 7, 1, 0, 0, 0, 0x00, 0xD8})},
      {"too deep", deep},
  };
  for (const auto& c : cases) {
    Ref<INVData> t;
    Util::Data::CreateNVData(&t.p);
    EXPECT_LT(t->Load(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), 0) << c.name;
  }
  Ref<INVData> ok;
  Util::Data::CreateNVData(&ok.p);
  // The counter-check: the bool case with the value 1 instead of 2 loads, so the refusals above
  // come from the named faults and not from the layout.
  const Bytes one = doc({NVSERIAL_OBJECT, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 1});
  EXPECT_EQ(ok->Load(one.data(), static_cast<DWORD>(one.size())), S_OK);

  // An object that holds itself, and an interface that is no data, have no serialised form.
  Ref<INVData> loop;
  Util::Data::CreateNVData(&loop.p);
  loop->PutData(L"self", loop.p);
  Ref<INVBuffer> out;
  EXPECT_FALSE(SUCCEEDED(loop->Serialize(&out.p)));
  // Breaks the cycle, which would otherwise keep the object alive, and leaves the buffer as the
  // only reason for the next refusal.
  loop->Remove(L"self");
  Ref<INVBuffer> other;
  Util::Data::CreateNVBuffer(&other.p);
  loop->PutInterface(L"buffer", win::uuidof<INVBuffer>(), other.p);
  EXPECT_FALSE(SUCCEEDED(loop->Serialize(&out.p)));
}

TEST(CommPack, LengthPrefixedRunsAreBigEndianAndBounded) {
  CNVCommPack pack;
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_TRUE(pack.AddBufLenWord(abc, 3, 1));
  EXPECT_TRUE(pack.AddBuf(abc, 2));
  // 258 bytes give the prefix 01 02, two unequal bytes, so a swapped order would show.
  std::vector<uint8_t> big(0x102, 'x');
  EXPECT_TRUE(pack.AddBufLenWord(big.data(), static_cast<DWORD>(big.size()), 1));
  EXPECT_TRUE(pack.AddBufLenWord(abc, 0, 1));
  // 65536 is one more than a 16-bit length can say. The refused run must leave no trace: the
  // expected bytes end with the 0, 0 of the empty run before it.
  std::vector<uint8_t> tooBig(0x10000, 'y');
  EXPECT_FALSE(pack.AddBufLenWord(tooBig.data(), static_cast<DWORD>(tooBig.size()), 1));
  Bytes expect = {0, 3, 'a', 'b', 'c', 'a', 'b', 0x01, 0x02};
  expect.insert(expect.end(), big.begin(), big.end());
  expect.insert(expect.end(), {0, 0});
  EXPECT_EQ(pack.GetBufferOut(), expect);
}

TEST(CEcdsa, SignaturesVerifyWithThePublicKeyAndNotForOtherBytes) {
  // The key and the check below come from OpenSSL directly, so XKSign is held to the standard
  // curve P-256 and not just to itself.
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_generate_key(key), 1);
  unsigned char priv[32];
  // Padded on the left to 32 bytes, since a private key with leading zero bytes would otherwise
  // come out shorter.
  ASSERT_EQ(BN_bn2binpad(EC_KEY_get0_private_key(key), priv, 32), 32);
  Big privateKey;
  privateKey.from_binary(32, priv);
  EXPECT_LE(privateKey.len(), 8);

  CEcdsa ecdsa(6);
  ASSERT_TRUE(ecdsa.IsValid());
  const std::string message = "plugin-name";
  CEcdsa::Signature sig;
  ASSERT_TRUE(ecdsa.XKSign(privateKey, reinterpret_cast<const unsigned char*>(message.data()),
                           static_cast<DWORD>(message.size()), &sig));
  auto verify = [&](const std::string& m) {
    // len() counts 32-bit words, so four bytes each is room enough; the lengths that to_binary
    // returns are what count from here on.
    std::vector<unsigned char> r(sig.r.len() * 4), s(sig.s.len() * 4);
    int rn = sig.r.to_binary(static_cast<int>(r.size()), r.data());
    int sn = sig.s.to_binary(static_cast<int>(s.size()), s.data());
    ECDSA_SIG* es = ECDSA_SIG_new();
    // The signature takes over both numbers, so ECDSA_SIG_free below frees them too.
    ECDSA_SIG_set0(es, BN_bin2bn(r.data(), rn, nullptr), BN_bin2bn(s.data(), sn, nullptr));
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(m.data()), m.size(), digest);
    int ok = ECDSA_do_verify(digest, 32, es, key);
    ECDSA_SIG_free(es);
    // OpenSSL returns 0 for a wrong signature and -1 for an error; only 1 counts as verified.
    return ok == 1;
  };
  EXPECT_TRUE(verify(message));
  EXPECT_FALSE(verify("plugin-namf"));

  // Keys outside 1 .. order-1, and unknown size codes, sign nothing.
  Big zero;
  EXPECT_FALSE(ecdsa.XKSign(zero, nullptr, 0, &sig));
  Big tooLarge;
  // The leading 1 is the 33rd byte from the right, so the number is above 2^256 and beyond the
  // order of P-256; the bytes not listed are zero.
  const unsigned char ones[33] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  tooLarge.from_binary(33, ones);
  EXPECT_FALSE(ecdsa.XKSign(tooLarge, nullptr, 0, &sig));
  CEcdsa unknown(3);
  EXPECT_FALSE(unknown.XKSign(privateKey, nullptr, 0, &sig));
  // to_binary: big-endian, minimal, refuses a small room.
  Big b;
  // The leading zero is dropped: 0x0102 needs two bytes, so room for one gives -1, and it fits in
  // one word.
  const unsigned char be[] = {0, 0x01, 0x02};
  b.from_binary(3, be);
  unsigned char out[4] = {};
  EXPECT_EQ(b.to_binary(4, out), 2);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x02);
  EXPECT_EQ(b.to_binary(1, out), -1);
  EXPECT_EQ(b.len(), 1);
  EC_KEY_free(key);
}

class PackageWrite : public ::testing::Test {
 protected:
  // Mounts are kept by name outside the fixture, so a test that stops early must not leave one to
  // the next test. Unmounting a name already gone is ignored.
  void TearDown() override {
    FS::RemoveFileSystem(L"SS:");
    FS::RemoveFileSystem(L"@Windows:");
  }
  std::string dir_ = vocora::testing::MakeTempDir("pkg");
  std::wstring W(const std::string& s) { return win::Utf8ToWide(s); }
};

TEST_F(PackageWrite, WrittenAtUnmountAndReadByTheUiPackageReader) {
  const std::string package = dir_ + "/out.tpc";
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(package).c_str(), L"SS:", 0, 0, NVFS_OPTION_WRITE));
  EXPECT_TRUE(FS::IsDirectoryExist(L"SS:"));
  ASSERT_EQ(fstest::WriteAll(L"SS:\\xtml\\Main.xml", "<main/>"), S_OK);
  ASSERT_EQ(fstest::WriteAll(L"SS:res/a.png", std::string("\x89PNG\0", 5)), S_OK);
  EXPECT_FALSE(std::filesystem::exists(package));  // written only at unmount
  ASSERT_TRUE(FS::RemoveFileSystem(L"SS:"));
  ASSERT_TRUE(std::filesystem::exists(package));

  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(package).c_str(), L"SS:"));
  // Written with a backslash and a capital M: lookups ignore both differences.
  EXPECT_EQ(fstest::ReadAll(L"SS:xtml/main.xml"), "<main/>");
  EXPECT_EQ(fstest::ReadAll(L"SS:res/a.png"), std::string("\x89PNG\0", 5));
  EXPECT_FALSE(SUCCEEDED(fstest::WriteAll(L"SS:x", "read-only without the option")));
  ASSERT_TRUE(FS::RemoveFileSystem(L"SS:"));
  std::string out;
  // An outside tool reads the whole archive and checks each CRC, so the file is a proper zip and
  // not just readable by its own writer.
  EXPECT_EQ(vocora::testing::RunProgram({"unzip", "-t", package}, &out), 0) << out;

  // Mounted to be written again, it starts from what it holds; a broken file is refused.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(package).c_str(), L"SS:", 0, 0, NVFS_OPTION_WRITE));
  EXPECT_EQ(fstest::ReadAll(L"SS:xtml/Main.xml"), "<main/>");
  ASSERT_TRUE(FS::RemoveFileSystem(L"SS:"));
  std::ofstream(dir_ + "/broken.tpc") << "not a zip";
  EXPECT_FALSE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(dir_ + "/broken.tpc").c_str(), L"SS:", 0, 0, NVFS_OPTION_WRITE));
  // A package whose folder is gone cannot be written: the unmount says so.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(dir_ + "/gone/x.tpc").c_str(), L"SS:", 0, 0, NVFS_OPTION_WRITE));
  EXPECT_FALSE(FS::RemoveFileSystem(L"SS:"));
  EXPECT_FALSE(FS::IsFileSystemFile(L"SS:x"));
}

TEST_F(PackageWrite, CopyDirectoryCopiesTreesBetweenStorages) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ + "/src/Sub/deeper");
  std::ofstream(dir_ + "/src/Top.txt") << "top";
  std::ofstream(dir_ + "/src/Sub/deeper/x.bin") << "xx";
  fs::create_symlink("/etc", dir_ + "/src/link");  // never followed
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_ + "/src").c_str(), L"@Windows:"));
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_PACKAGE, W(dir_ + "/p.tpc").c_str(), L"SS:", 0, 0, NVFS_OPTION_WRITE));
  ASSERT_TRUE(FS::CopyDirectory(L"@Windows:", L"SS:"));
  // Read back while still mounted: files just written can be read before the package exists on
  // disk.
  EXPECT_EQ(fstest::ReadAll(L"SS:Top.txt"), "top");
  EXPECT_EQ(fstest::ReadAll(L"SS:Sub/deeper/x.bin"), "xx");
  EXPECT_FALSE(FS::IsDirectoryExist(L"SS:link"));

  // Back out to another folder that already holds files: they stay, same names are replaced.
  fs::create_directories(dir_ + "/dst/Sub");
  std::ofstream(dir_ + "/dst/keep.txt") << "kept";
  std::ofstream(dir_ + "/dst/Top.txt") << "old";
  ASSERT_TRUE(FS::RemoveFileSystem(L"@Windows:"));
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_ + "/dst").c_str(), L"@Windows:"));
  ASSERT_TRUE(FS::CopyDirectory(L"SS:", L"@Windows:"));
  EXPECT_EQ(fstest::ReadAll(L"@Windows:Top.txt"), "top");
  EXPECT_EQ(fstest::ReadAll(L"@Windows:keep.txt"), "kept");
  EXPECT_EQ(fstest::ReadAll(L"@Windows:Sub/deeper/x.bin"), "xx");
  EXPECT_FALSE(FS::CopyDirectory(L"SS:missing", L"@Windows:"));
}

TEST(FileHash, Sha256OfAFileOnAPlatformPath) {
  const std::string dir = vocora::testing::MakeTempDir("hash");
  std::ofstream(dir + "/abc") << "abc";
  // Clears any mount of that name left from elsewhere in the process, so the one below is the one
  // used.
  FS::RemoveFileSystem(L"OSRoot:");
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:"));
  Ref<INVBuffer> digest;
  Util::Data::CreateNVBuffer(&digest.p);
  DWORD size = 0;
  ASSERT_TRUE(Util::FS::GetFileHash(win::Utf8ToWide("OSRoot:" + dir + "/abc").c_str(), digest.p, &size));
  ASSERT_EQ(size, 32u);
  const uint8_t expect[4] = {0xba, 0x78, 0x16, 0xbf};  // SHA-256("abc") begins so
  EXPECT_EQ(Bytes(digest->GetData(), digest->GetData() + 4), Bytes(expect, expect + 4));
  EXPECT_FALSE(Util::FS::GetFileHash(win::Utf8ToWide("OSRoot:" + dir + "/missing").c_str(), digest.p, &size));
  FS::RemoveFileSystem(L"OSRoot:");
}

}  // namespace
