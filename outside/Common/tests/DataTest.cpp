// Data objects, buffers and the metadata readers of layout attributes.
#include <gtest/gtest.h>
#include <string.h>

#include <Common/NVData.h>
#include <Common/NVObject.h>

#include <climits>

namespace {

// Checks how a keyed record stores, converts and gives back its entries. The fixture creates one
// record before each test and releases it afterwards, so no entry crosses from one test to the
// next. The tests fill the record and read it through typed getters, follow reference counts of
// buffers held in it, and run stored layout text through the metadata readers, which take the
// record and a key and do the parsing the plain getters refuse to do.
class CommonData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Util::Data::CreateNVData(&d_)); }
  void TearDown() override { d_->Release(); }
  INVData* d_ = nullptr;
};

TEST_F(CommonData, KindsReadAsTheKindsTheyConvertTo) {
  d_->PutInt(L"nGroup", -3);
  d_->PutUInt(L"key", 0xFFFFFFFFu);
  d_->PutBool(L"bHandle", TRUE);
  d_->PutInt64(L"big", 0x100000005LL);
  d_->PutString(L"strName", L"okBtn");
  d_->PutMetadata(L"percent", L"40");
  INT i = 0;
  UINT u = 0;
  BOOL b = FALSE;
  LONGLONG l = 0;
  LPCWSTR s = nullptr;
  EXPECT_EQ(S_OK, d_->GetInt(L"nGroup", &i));
  EXPECT_EQ(-3, i);
  EXPECT_EQ(S_OK, d_->GetUInt(L"key", &u));
  EXPECT_EQ(0xFFFFFFFFu, u);
  EXPECT_EQ(S_OK, d_->GetBool(L"bHandle", &b));
  EXPECT_EQ(TRUE, b);
  EXPECT_EQ(S_OK, d_->GetInt(L"bHandle", &i));  // a bool reads as an int
  EXPECT_EQ(1, i);
  // 0x100000005 is 2^32 + 5, so the narrowed read gives 5. The result is still S_OK, so a caller
  // gets no sign that the high half was dropped.
  EXPECT_EQ(S_OK, d_->GetInt(L"big", &i));  // low 32 bits
  EXPECT_EQ(5, i);
  EXPECT_EQ(S_OK, d_->GetInt64(L"big", &l));
  EXPECT_EQ(0x100000005LL, l);
  EXPECT_EQ(S_OK, d_->GetString(L"strName", &s));
  EXPECT_STREQ(L"okBtn", s);
  // Text does not read as a number, nor a number as text; the out value stays.
  i = 77;
  // The text 40 looks like a number, yet the plain getter refuses it because the entry's kind is
  // metadata. Util::Metadata::Get is the call that parses such text.
  EXPECT_EQ(E_FAIL, d_->GetInt(L"percent", &i));
  EXPECT_EQ(E_FAIL, d_->GetInt(L"strName", &i));
  // The last good read left 5 in i, so 77 can only be here if neither failed read wrote to it.
  EXPECT_EQ(77, i);
  EXPECT_EQ(E_FAIL, d_->GetString(L"nGroup", &s));
  // A missing key fails with the same code as a wrong kind. GetType tells the two apart, giving
  // NVDATA_NONE for the missing key.
  EXPECT_EQ(E_FAIL, d_->GetInt(L"absent", &i));
  EXPECT_EQ(E_POINTER, d_->GetInt(L"nGroup", nullptr));

  EXPECT_EQ(static_cast<DWORD>(NVDATA_INT), d_->GetType(L"nGroup"));
  EXPECT_EQ(static_cast<DWORD>(NVDATA_METADATA), d_->GetType(L"percent"));
  EXPECT_EQ(static_cast<DWORD>(NVDATA_NONE), d_->GetType(L"absent"));
  // The value object of an int: type 4 and its four bytes.
  INVValue* v = nullptr;
  ASSERT_EQ(S_OK, d_->GetValue(L"nGroup", &v));
  EXPECT_EQ(4u, v->GetType());
  ASSERT_EQ(4u, v->GetSize());
  INT raw;
  // Copied out instead of read through a cast pointer, so the check needs no particular alignment
  // of the bytes.
  memcpy(&raw, v->GetBytes(), 4);
  EXPECT_EQ(-3, raw);
  v->Release();

  // Setting a key again replaces value and kind, keeping its place.
  d_->PutString(L"nGroup", L"now text");
  // Six keys were put above and nGroup was put twice, so the count stays 6 and the key is still at
  // index 0.
  EXPECT_EQ(6u, d_->GetCount());
  LPCWSTR key = nullptr;
  ASSERT_EQ(S_OK, d_->GetKeyAt(0, &key));
  EXPECT_STREQ(L"nGroup", key);
  EXPECT_EQ(static_cast<DWORD>(NVDATA_STRING), d_->GetType(L"nGroup"));
  EXPECT_EQ(S_OK, d_->Remove(L"nGroup"));
  // Removing a missing key gives S_FALSE, which SUCCEEDED accepts. Compare with S_OK to learn
  // whether something was removed.
  EXPECT_EQ(S_FALSE, d_->Remove(L"nGroup"));
  EXPECT_EQ(5u, d_->GetCount());
}

TEST_F(CommonData, BuffersAndInterfaces) {
  d_->PutBuffer(L"bytes", "abc", 3);
  INVBuffer* b = nullptr;
  ASSERT_EQ(S_OK, d_->GetBuffer(L"bytes", &b));
  EXPECT_EQ(3u, b->GetSize());
  EXPECT_EQ(0, memcmp(b->GetData(), "abc", 3));

  // An interface entry keeps a reference and answers QueryInterface.
  d_->PutInterface(L"pFrame", IID_INVBuffer, b);
  // AddRef returns the raised count, so taking 1 off gives the count before this probe: one
  // reference for b and one for the pFrame entry. The Release below undoes the probe.
  EXPECT_EQ(2u, b->AddRef() - 1);
  b->Release();
  INVBuffer* again = nullptr;
  ASSERT_EQ(S_OK, d_->GetInterface(L"pFrame", IID_INVBuffer, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(b, again);
  again->Release();
  INVData* notData = nullptr;
  EXPECT_EQ(E_NOINTERFACE, d_->GetInterface(L"pFrame", IID_INVData, reinterpret_cast<void**>(&notData)));
  // The reference in again must be gone by now, or the count after clearing would be 2 instead of
  // 1.
  EXPECT_EQ(S_OK, d_->Clear());
  EXPECT_EQ(1u, b->AddRef() - 1);  // the record let go of it
  b->Release();

  // A buffer over caller memory neither frees nor grows it.
  char block[8] = "1234567";
  b->Attach(block, 8);
  EXPECT_EQ(reinterpret_cast<BYTE*>(block), b->GetData());
  // The attached size, 8, is a hard limit. Shrinking to 4 is allowed and changes only the reported
  // length.
  EXPECT_EQ(E_INVALIDARG, b->SetSize(9));
  EXPECT_EQ(S_OK, b->SetSize(4));
  EXPECT_EQ(4u, b->GetSize());
  EXPECT_EQ(S_OK, b->Detach());
  EXPECT_EQ(S_FALSE, b->Detach());
  EXPECT_EQ(0u, b->GetSize());
  EXPECT_EQ(S_OK, b->SetSize(5));  // own memory, zero-filled
  EXPECT_EQ(0, b->GetData()[4]);
  b->Release();
}

TEST_F(CommonData, MetadataReaders) {
  struct Case {
    const wchar_t* text;
    bool found;
    INT value;
  };
  // The whole text must be a number once outer blanks are dropped, so 12px and 1 2 fail. Hex may
  // use all 32 bits, so 0xFF000000 reads as -16777216, while decimal text stops at INT_MAX.
  const Case ints[] = {
      {L"40", true, 40},
      {L" -12 ", true, -12},
      {L"+7", true, 7},
      {L"0x10", true, 16},
      {L"0xFF000000", true, INT(0xFF000000u)},
      {L"2147483647", true, INT_MAX},
      {L"2147483648", false, 0},
      {L"12px", false, 0},
      {L"", false, 0},
      {L"0x", false, 0},
      {L"1 2", false, 0},
  };
  for (const Case& c : ints) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    d_->PutMetadata(L"v", c.text);
    // A value that is in no row, so a failed parse that wrote to v would show.
    INT v = -999;
    EXPECT_EQ(c.found ? TRUE : FALSE, Util::Metadata::Get(d_, L"v", &v));
    EXPECT_EQ(c.found ? c.value : -999, v);
  }
  // A numeric entry reads too; text entries do not read as numbers.
  d_->PutInt(L"n", 5);
  INT v = 0;
  EXPECT_TRUE(Util::Metadata::Get(d_, L"n", &v));
  EXPECT_EQ(5, v);
  d_->PutString(L"s", L"5");
  EXPECT_FALSE(Util::Metadata::Get(d_, L"s", &v));

  struct BoolCase {
    const wchar_t* text;
    BOOL found;
    BOOL value;
  };
  // The row with 2 must give exactly TRUE, which is 1, because the values are compared for
  // equality.
  const BoolCase bools[] = {{L"1", TRUE, TRUE},   {L"0", TRUE, FALSE}, {L"TRUE", TRUE, TRUE},
                            {L"no", TRUE, FALSE}, {L"2", TRUE, TRUE},  {L"maybe", FALSE, FALSE}};
  for (const BoolCase& c : bools) {
    d_->PutMetadata(L"flashTransparent", c.text);
    BOOL b = FALSE;
    EXPECT_EQ(c.found, Util::Metadata::GetBOOL(d_, L"flashTransparent", &b));
    EXPECT_EQ(c.value, b);
  }

  d_->PutMetadata(L"name", L"seek");
  LPWSTR text = nullptr;
  // The reader hands out text that the caller has to give back through FreeData.
  ASSERT_TRUE(Util::Metadata::Get(d_, L"name", &text));
  EXPECT_STREQ(L"seek", text);
  Util::Metadata::FreeData(text);
  EXPECT_FALSE(Util::Metadata::Get(d_, L"absent", &text));
  // text still held the freed pointer before the failed call, so null here shows that the text
  // reader clears its out value on failure, unlike the integer reader.
  EXPECT_EQ(nullptr, text);
  EXPECT_FALSE(Util::Metadata::Get(nullptr, L"name", &text));
  Util::Metadata::FreeData(nullptr);
}

}  // namespace
