// Component services: GUID text, BSTR, VARIANT, dispatch, holders, connection points, initialisation counts and
// class objects of the test plug-in com_plugin.so.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include <win/com.h>
#include <win/module.h>
#include <win/ole.h>
#include <win/registry.h>

#include "kernel/Utf8.h"
#include "testing/TestHome.h"
#include "tests/helpers/com_plugin/ComPlugin.h"

namespace {

// References an object has now (AddRef's answer less the one it added).
ULONG RefCount(IUnknown* p) {
  // The pair leaves the count as it was; p must not be null.
  p->AddRef();
  return p->Release();
}

// Widens byte by byte without decoding, so the text has to be ASCII.
std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The plug-in's own count of live objects (the plug-in is loaded while a test asks).
LONG PluginLiveObjects() {
  // GetModuleHandleW takes no reference, so asking does not keep the library loaded. The answer -1
  // means that it is not loaded or lacks the export, which a test expecting 0 objects then reports
  // as a failure.
  HMODULE h = GetModuleHandleW(L"com_plugin.dll");
  auto fn = h ? reinterpret_cast<ComPluginLiveObjectsFn>(GetProcAddress(h, "ComPluginLiveObjects")) : nullptr;
  return fn ? fn() : -1;
}

// ---- GUIDs ----

constexpr GUID kSample = win::GuidFromLiteral("{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF}");
// The same value as kSample, spelled as numbers, so the two ways to define a GUID can be compared.
VOCORA_DEFINE_GUID(kDefined, 0x2F4D5B7E, 0x9DD0, 0x49F7, 0x99, 0x7F, 0xD5, 0x50, 0x61, 0xCF, 0x99, 0xBF);

TEST(ComGuid, TextRoundTripIsUppercaseBracedAndCounted) {
  wchar_t buf[64];
  // The answer counts the terminator: 32 digits, 4 dashes and 2 braces make 38, plus one is 39. A
  // buffer of 38 is therefore refused with 0.
  ASSERT_EQ(StringFromGUID2(kSample, buf, 64), 39);
  EXPECT_STREQ(buf, L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF}");
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0) << "one character short of the terminator";

  GUID back{};
  ASSERT_EQ(CLSIDFromString(L"{2f4d5b7e-9dd0-49f7-997f-d55061cf99bf}", &back), S_OK);
  EXPECT_EQ(back, kSample);
  EXPECT_EQ(kSample.Data1, 0x2F4D5B7Eu);
  // The last two groups of the text form Data4 byte by byte, so it begins with 0x99 and ends with
  // 0xBF.
  EXPECT_EQ(kSample.Data4[0], 0x99);
  EXPECT_EQ(kSample.Data4[7], 0xBF);

  for (int i = 0; i < 20; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version sits in the top four bits of Data3, as 0x49F7 >> 12 gives 4. The variant is the
    // top two bits of Data4[0], as 0x99 & 0xC0 gives 0x80.
    EXPECT_EQ(g.Data3 >> 12, 4) << "version 4";
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
    // StringFromCLSID allocates the text with the task allocator, so the loop gives it back with
    // CoTaskMemFree.
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
    IID parsed{};
    ASSERT_EQ(IIDFromString(text, &parsed), S_OK);
    EXPECT_EQ(parsed, g);
    EXPECT_EQ(win::GuidToString(g), text);
    CoTaskMemFree(text);
  }
  GUID a{}, b{};
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  EXPECT_NE(a, b);
}

TEST(ComGuid, BadFormsAreRefused) {
  const wchar_t* bad[] = {
      L"",
      L"2F4D5B7E-9DD0-49F7-997F-D55061CF99BF",     // no braces
      L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99B}",    // one digit short
      L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF0}",  // one digit more
      L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99BG}",   // not hex
      L"{2F4D5B7E9-DD0-49F7-997F-D55061CF99BF}",   // dash out of place
      L"{2F4D5B7E-9DD0-49F7-997FD-55061CF99BF}",
      L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF} ",  // trailing blank
      L"(2F4D5B7E-9DD0-49F7-997F-D55061CF99BF)",
      L"{+F4D5B7E-9DD0-49F7-997F-D55061CF99BF}",
  };
  for (const wchar_t* text : bad) {
    // Starting from a known value shows whether a refused text still wrote to the output. Both
    // functions refuse the same texts but report them with different codes.
    GUID g = kSample;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG) << text;
    EXPECT_EQ(g, kSample) << "left untouched: " << text;
  }
  GUID g = kSample;
  // A null text is not an error: it yields GUID_NULL, whereas the empty string in the table above
  // is refused.
  EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
  EXPECT_TRUE(win::ParseGuid(L"2F4D5B7E-9DD0-49F7-997F-D55061CF99BF", &g)) << "the bare form";
  EXPECT_EQ(g, kSample);
  // Braces are optional for ParseGuid but must come as a pair.
  EXPECT_FALSE(win::ParseGuid(L"{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF", &g));
}

TEST(ComGuid, StandardInterfaceIdsAndUuidof) {
  // The ids are compared with their written text, so a wrong digit in a constant shows up.
  // Comparing one constant with another would not reveal it.
  EXPECT_EQ(win::GuidToString(IID_IUnknown), L"{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(win::GuidToString(IID_IClassFactory), L"{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(win::GuidToString(IID_IDispatch), L"{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(win::GuidToString(IID_IConnectionPointContainer), L"{B196B284-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(win::GuidToString(IID_IConnectionPoint), L"{B196B286-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(win::uuidof<IDispatch>(), IID_IDispatch);
  EXPECT_EQ(win::uuidof<ICounter>(), IID_ICounter);
  EXPECT_EQ(win::GuidToString(win::uuidof<ICounter>()), L"{5B0E8C11-7A3D-4F2E-9C61-2D8F0A4B7E93}");
  EXPECT_EQ(kDefined, kSample);
}

// ---- BSTR ----

uint32_t PrefixOf(BSTR b) {
  // A BSTR points at its first character and the byte count lies in the four bytes before it.
  // Hence b must not be null.
  uint32_t v = 0;
  memcpy(&v, reinterpret_cast<const char*>(b) - 4, 4);
  return v;
}

TEST(ComBstr, LengthPrefixIsUtf16BytesAndLenIsCharacters) {
  // The two lengths differ in kind: chars counts wchar_t elements, bytes counts the text as
  // UTF-16. The last row has 2 elements, but 2 bytes for the letter and 4 for the surrogate pair
  // make 6.
  struct Case {
    const wchar_t* text;
    UINT chars;
    UINT bytes;
  } cases[] = {
      {L"", 0, 0},
      {L"abc", 3, 6},
      {L"\u4e2d\u6587", 2, 4},
      {L"a\U0001F600", 2, 6},  // outside the BMP: two UTF-16 units
  };
  for (const Case& c : cases) {
    BSTR b = SysAllocString(c.text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), c.chars) << c.chars;
    EXPECT_EQ(SysStringByteLen(b), c.bytes);
    EXPECT_EQ(PrefixOf(b), SysStringByteLen(b));
    // The terminator follows the counted characters and is not part of either length.
    EXPECT_EQ(b[c.chars], L'\0');
    EXPECT_STREQ(b, c.text);
    SysFreeString(b);
  }
  // Null stays null, while the empty text in the table gives a real string of length 0. Both
  // length functions and the free function accept null.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComBstr, LenFormsKeepEmbeddedNullsAndRawBytes) {
  // The explicit length carries the copy past the embedded null, so 'b' is at index 2.
  // SysAllocString would stop at the first null.
  BSTR b = SysAllocStringLen(L"a\0b", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[2], L'b');
  SysFreeString(b);

  // Without a source the length alone decides the size, and the string can be filled afterwards.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  EXPECT_EQ(zeros[0], L'\0');
  SysFreeString(zeros);

  // An odd number of bytes is allowed: the prefix holds 5 as given, not rounded to whole
  // characters, and a zero byte follows the data.
  BSTR raw = SysAllocStringByteLen("hello", 5);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(SysStringByteLen(raw), 5u);
  EXPECT_EQ(PrefixOf(raw), 5u);
  EXPECT_EQ(memcmp(raw, "hello", 5), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(raw)[5], '\0');
  // Attach takes ownership of raw, so it is not freed here by name; holder.Empty() does that. The
  // copy has its own block.
  CComBSTR holder;
  holder.Attach(raw);
  CComBSTR copy(holder);
  EXPECT_EQ(copy.ByteLength(), 5u) << "a copy keeps the byte length";
  EXPECT_EQ(memcmp(copy.m_str, "hello", 5), 0);
  holder.Empty();

  BSTR s = SysAllocString(L"long text here");
  // s + 5 skips "long " and points into the block that is being replaced, so the new text must be
  // copied before the old block is freed. The 9 characters left take 18 bytes.
  EXPECT_TRUE(SysReAllocString(&s, s + 5)) << "source inside the string being replaced";
  EXPECT_STREQ(s, L"text here");
  EXPECT_EQ(SysStringByteLen(s), 18u);
  SysFreeString(s);
}

TEST(ComBstr, HolderAppendsCopiesAndDetaches) {
  CComBSTR a(L"ab");
  EXPECT_EQ(a.Length(), 2u);
  // "ab" plus two more elements gives 4 characters. In bytes that is 3 letters of 2 and a
  // surrogate pair of 4, so 10.
  EXPECT_EQ(a.Append(L"c\U0001F600"), S_OK);
  EXPECT_EQ(a.Length(), 4u);
  EXPECT_EQ(a.ByteLength(), 10u);
  EXPECT_TRUE(a == L"abc\U0001F600");
  CComBSTR empty;
  EXPECT_TRUE(!empty);
  // Appending also works on a holder that has no string yet.
  EXPECT_EQ(empty.Append(a), S_OK);
  EXPECT_TRUE(empty == a.m_str);
  BSTR copy = a.Copy();
  EXPECT_NE(copy, a.m_str);
  EXPECT_STREQ(copy, a.m_str);
  SysFreeString(copy);
  // The address of a holder is the address of its inner pointer, which lets it stand as an output
  // argument, as `&echoed` does in the ComServer test.
  BSTR* out = &empty;
  EXPECT_EQ(out, &empty.m_str);
  // Detach hands the string over without freeing it and Attach takes it back, so Empty frees it
  // exactly once.
  BSTR taken = a.Detach();
  EXPECT_EQ(a.m_str, nullptr);
  a.Attach(taken);
  a.Empty();
  EXPECT_EQ(a.Length(), 0u);
  a = L"x";
  // The source is the holder's own string; it has to be copied before the old one is freed.
  a = a.m_str;
  EXPECT_TRUE(a == L"x");
}

// ---- an object that counts its references and lifetime ----

std::atomic<int> g_probes{0};

// Adds no methods. Having an id of its own makes it an interface that an ITestEvents connection
// point must refuse.
struct IProbe : public IDispatch {};
VOCORA_DECLARE_INTERFACE_IID(IProbe, "{0D6C1F2A-3B4E-4C5D-8E9F-A0B1C2D3E4F5}")

class Probe : public win::SimpleDispatch<IProbe> {
 public:
  // Probe and Sink both count themselves in g_probes, so a test that ends with 0 there has shown
  // that its objects were destroyed, not merely that counts looked right.
  Probe() { ++g_probes; }
  ~Probe() override { --g_probes; }
};

TEST(ComVariant, CopyAndClearOfStringAndInterface) {
  {
    // The holder has the only reference to the new object. The inner block makes the holders let
    // go before g_probes is checked.
    CComPtr<IProbe> probe(new Probe);
    EXPECT_EQ(RefCount(probe), 1u);
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_DISPATCH;
    // A plain VARIANT does no counting, so the assignment needs the AddRef that follows;
    // VariantClear(&a) later gives that reference back.
    a.pdispVal = probe;
    probe->AddRef();  // a's reference
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.pdispVal, a.pdispVal);
    // One reference each for probe, a and b.
    EXPECT_EQ(RefCount(probe), 3u);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(RefCount(probe), 2u);

    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(L"text");
    EXPECT_EQ(VariantCopy(&b, &a), S_OK) << "the destination's interface is released first";
    EXPECT_EQ(RefCount(probe), 1u);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_STREQ(b.bstrVal, L"text");
    // Four characters of two bytes each, without the terminator.
    EXPECT_EQ(SysStringByteLen(b.bstrVal), 8u);
    // Copying a variant onto itself must not free the string first, or the source would be gone.
    EXPECT_EQ(VariantCopy(&b, &b), S_OK);
    EXPECT_STREQ(b.bstrVal, L"text");
    VariantClear(&a);
    VariantClear(&b);

    // The cast selects the constructor for an interface pointer, which takes a reference of its
    // own.
    CComVariant held(static_cast<IDispatch*>(probe));
    EXPECT_EQ(RefCount(probe), 2u);
    CComVariant other(held);
    EXPECT_EQ(RefCount(probe), 3u);
    // Assigning a number releases the interface that the variant held before, so the count falls
    // from 3 to 2.
    other = 5;
    EXPECT_EQ(RefCount(probe), 2u);
    EXPECT_EQ(other.vt, VT_I4);
    held.Clear();
    EXPECT_EQ(RefCount(probe), 1u);
    VARIANT bad;
    VariantInit(&bad);
    // Not a valid variant type: VariantClear has to refuse it instead of guessing what the value
    // owns.
    bad.vt = 0x7FF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  }
  EXPECT_EQ(g_probes, 0);
}

// An integer variant owns nothing, so callers can pass it by value and drop it without
// VariantClear.
VARIANT MakeI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

TEST(ComVariant, ChangeTypeTable) {
  // One conversion: `text` is read only when a row succeeds with VT_BSTR, `number` for the other
  // successes, and neither when the row expects an error.
  struct Case {
    CComVariant from;
    VARTYPE to;
    USHORT flags;
    HRESULT hr;
    const wchar_t* text;  // expected text for VT_BSTR
    LONGLONG number;      // expected number otherwise
  };
  // VARIANT_TRUE is -1, so true turns into "-1" or -1 and overflows an unsigned target. The text
  // 4294967295 fits VT_UI4 but exceeds the VT_I4 maximum of 2147483647. Halves go to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4. An empty variant converts to 0 or "", but an empty
  // string is no number.
  Case cases[] = {
      {CComVariant(42), VT_BSTR, 0, S_OK, L"42", 0},
      {CComVariant(-7), VT_BSTR, 0, S_OK, L"-7", 0},
      {CComVariant(L" -7 "), VT_I4, 0, S_OK, nullptr, -7},
      {CComVariant(L"4294967295"), VT_UI4, 0, S_OK, nullptr, 4294967295LL},
      {CComVariant(L"4294967295"), VT_I4, 0, DISP_E_OVERFLOW, nullptr, 0},
      {CComVariant(L"99999999999999999999999"), VT_I8, 0, DISP_E_OVERFLOW, nullptr, 0},
      {CComVariant(L"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
      {CComVariant(L""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
      {CComVariant(L"0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
      {CComVariant(L"2.5"), VT_I4, 0, S_OK, nullptr, 2},  // ties to even
      {CComVariant(3.5), VT_I4, 0, S_OK, nullptr, 4},
      {CComVariant(true), VT_BSTR, 0, S_OK, L"-1", 0},
      {CComVariant(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, L"True", 0},
      {CComVariant(false), VT_I4, 0, S_OK, nullptr, 0},
      {CComVariant(true), VT_I4, 0, S_OK, nullptr, -1},
      {CComVariant(true), VT_UI4, 0, DISP_E_OVERFLOW, nullptr, 0},
      {CComVariant(L"True"), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
      {CComVariant(L"false"), VT_BOOL, 0, S_OK, nullptr, VARIANT_FALSE},
      {CComVariant(L"5"), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
      {CComVariant(7), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
      {CComVariant(0u), VT_BOOL, 0, S_OK, nullptr, VARIANT_FALSE},
      {CComVariant(0xFFFFFFFFu), VT_I4, 0, DISP_E_OVERFLOW, nullptr, 0},
      {CComVariant(0xFFFFFFFFu), VT_BSTR, 0, S_OK, L"4294967295", 0},
      {CComVariant(-1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr, 0},
      {CComVariant(123), VT_UI4, 0, S_OK, nullptr, 123},
      {CComVariant(123), VT_INT, 0, S_OK, nullptr, 123},
      {CComVariant(), VT_I4, 0, S_OK, nullptr, 0},
      {CComVariant(), VT_BSTR, 0, S_OK, L"", 0},
      {CComVariant(1.5), VT_BSTR, 0, S_OK, L"1.5", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from vt " << c.from.vt << " to " << c.to);
    CComVariant out;
    HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    ASSERT_EQ(hr, c.hr);
    if (FAILED(hr)) {
      // The destination was empty before the call, and a failed conversion leaves it so.
      EXPECT_EQ(out.vt, VT_EMPTY);
      continue;
    }
    ASSERT_EQ(out.vt, c.to);
    if (c.to == VT_BSTR) {
      EXPECT_STREQ(out.bstrVal, c.text);
      // Two bytes a character holds because the expected texts contain nothing outside the BMP.
      EXPECT_EQ(SysStringByteLen(out.bstrVal), 2 * wcslen(c.text));
    } else if (c.to == VT_BOOL) {
      EXPECT_EQ(out.boolVal, c.number);
    } else if (c.to == VT_UI4) {
      EXPECT_EQ(out.ulVal, static_cast<ULONG>(c.number));
    } else {
      // Covers VT_I4 and VT_INT, which share the same 32 bits of the union. The VT_I8 row expects
      // an overflow, so it does not get this far.
      EXPECT_EQ(out.lVal, c.number);
    }
  }
}

TEST(ComVariant, ChangeTypeInPlaceByReferenceAndInterfaces) {
  CComVariant v(L"12");
  // The text has to be read before the result overwrites it, since both are the same variant.
  EXPECT_EQ(v.ChangeType(VT_I4), S_OK) << "destination is the source";
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);

  LONG target = 31;
  VARIANT ref;
  VariantInit(&ref);
  // The variant refers to `target` and owns nothing, so it needs no VariantClear, but `target`
  // must live as long as it is used.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  CComVariant text;
  EXPECT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(text.bstrVal, L"31");
  VARIANT null;
  VariantInit(&null);
  // VT_NULL is refused, unlike VT_EMPTY, which the table converts to 0.
  null.vt = VT_NULL;
  CComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);

  {
    CComPtr<IProbe> probe(new Probe);
    CComVariant unk(static_cast<IUnknown*>(probe));
    CComVariant disp;
    // The conversion asks the object for IDispatch and keeps that reference, so probe, unk and
    // disp make 3.
    EXPECT_EQ(disp.ChangeType(VT_DISPATCH, &unk), S_OK);
    EXPECT_EQ(RefCount(probe), 3u);
    EXPECT_EQ(disp.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(disp.vt, VT_DISPATCH) << "a failed conversion leaves the destination";
    CComVariant number(5);
    EXPECT_EQ(VariantChangeType(&number, &number, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(g_probes, 0);
}

// ---- holders ----

TEST(ComHolders, ComPtrCountsReferences) {
  {
    CComPtr<IProbe> a(new Probe);
    CComPtr<IProbe> b = a;
    EXPECT_EQ(RefCount(a), 2u);
    // Moving passes the reference on and empties b, so the count stays at 2.
    CComPtr<IProbe> c(std::move(b));
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(RefCount(a), 2u);
    c = a;  // same object: no change
    EXPECT_EQ(RefCount(a), 2u);
    // Detach empties c without releasing, so raw now carries that reference. Attach puts it back
    // without adding one; a plain assignment would leak it.
    IProbe* raw = c.Detach();
    EXPECT_EQ(RefCount(a), 2u);
    c.Attach(raw);
    CComPtr<IDispatch> disp;
    // A successful query adds a reference for disp, so a, c and disp make 3.
    EXPECT_EQ(a.QueryInterface(&disp), S_OK);
    EXPECT_EQ(RefCount(a), 3u);
    // The object has no ICounter, and the output has to stay null so that the holder releases
    // nothing.
    CComPtr<ICounter> none;
    EXPECT_EQ(a.QueryInterface(&none), E_NOINTERFACE);
    EXPECT_EQ(none.p, nullptr);
    IProbe* copied = nullptr;
    // CopyTo adds a reference that a raw pointer does not give back by itself, hence the explicit
    // Release.
    EXPECT_EQ(a.CopyTo(&copied), S_OK);
    EXPECT_EQ(RefCount(a), 4u);
    copied->Release();
    CComQIPtr<IDispatch> qi(static_cast<IUnknown*>(a));
    EXPECT_NE(qi.p, nullptr);
    // COM identity is decided by the IUnknown pointer, so two different interface pointers of one
    // object count as equal.
    EXPECT_TRUE(a.IsEqualObject(qi));
    // These are the holders' own Release calls, which also clear the pointer, so their destructors
    // do not release a second time. Only a is left.
    c.Release();
    disp.Release();
    qi.Release();
    EXPECT_EQ(RefCount(a), 1u);
    EXPECT_EQ(g_probes, 1);
  }
  EXPECT_EQ(g_probes, 0);
}

// ---- dispatch ----

class ComDispatch : public testing::Test {
 protected:
  // Gives each test a new counter object, made straight from the library file without the
  // registry. The factory is released on return, so disp_ is what remains.
  void SetUp() override {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(win::GetClassObjectFromFile(PluginPath().c_str(), CLSID_Counter, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp_)), S_OK);
  }
  void TearDown() override {
    // The object has to go before the count is read; any reference that a test kept would show up
    // here.
    disp_.Release();
    EXPECT_EQ(PluginLiveObjects(), 0);
  }
  static std::wstring PluginPath() { return Wide(vocora::testing::ProgramDir() + "/com_plugin.so"); }
  // Takes the arguments in reading order and turns them round, because DISPPARAMS lists the last
  // one first: {text, 3} is passed as {3, text}. The variants are copied bit by bit, so strings in
  // them still belong to the caller and must outlive the call.
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> argsInCallOrder, VARIANT* result, UINT* argErr = nullptr) {
    std::vector<VARIANT> reversed(argsInCallOrder.rbegin(), argsInCallOrder.rend());
    // A property put has to name its new value with this id. It is declared outside the `if`
    // because params keeps a pointer to it until Invoke returns.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    if (result)
      VariantClear(result);  // the caller hands in an empty result, as the interface wants
    return disp_->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, argErr);
  }
  CComPtr<IDispatch> disp_;
};

TEST_F(ComDispatch, NamesMapWithUnknownOnesMarked) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Echo"), const_cast<LPOLESTR>(L"Nope"), const_cast<LPOLESTR>(L"add")};
  // The 99s show that each slot is written, including the one for the unknown name: one bad name
  // fails the call but does not stop the others from being mapped.
  DISPID ids[3] = {99, 99, 99};
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kDispidEcho);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], kDispidAdd) << "names match without case";
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  // Asking for no names succeeds and leaves nothing to look up.
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, nullptr, 0, 0, ids), S_OK);
  // Starts at 9 to show that the 0, meaning no type information, is really written.
  UINT count = 9;
  EXPECT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(ComDispatch, InvokeWithIntegersAndStrings) {
  CComVariant result;
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {MakeI4(5)}, &result), S_OK);
  // A caller may set both flags when it cannot tell a method from a property read; the call must
  // work if one of them fits. The object keeps its total, so 5 + 6 gives 11.
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {MakeI4(6)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 11);

  CComVariant text(L"hi");
  EXPECT_EQ(Call(kDispidEcho, DISPATCH_METHOD, {text}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_STREQ(result.bstrVal, L"echo:hi");

  EXPECT_EQ(Call(kDispidJoin, DISPATCH_METHOD, {text, MakeI4(3)}, &result), S_OK) << "arguments in call order";
  EXPECT_STREQ(result.bstrVal, L"hi:3");

  CComVariant digits(L"4");
  // The string "4" is converted to the integer that the member declares: 11 + 4 is 15.
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {digits}, &result), S_OK) << "text that reads as a number";
  EXPECT_EQ(result.lVal, 15);
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {MakeI4(1)}, nullptr), S_OK) << "no result wanted";

  // The put replaces the total instead of adding to it.
  EXPECT_EQ(Call(kDispidTotal, DISPATCH_PROPERTYPUT, {MakeI4(100)}, nullptr), S_OK);
  EXPECT_EQ(Call(kDispidTotal, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 100);
}

TEST_F(ComDispatch, InvokeRefusesWrongCountsTypesAndMembers) {
  CComVariant result;
  UINT argErr = 99;
  CComVariant word(L"abc");
  // The index of the bad argument starts at 99, so the 0 must come from Invoke.
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {word}, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  CComVariant number(7);
  // {7, "abc"} is passed as {"abc", 7}, so the bad second argument has index 0.
  EXPECT_EQ(Call(kDispidJoin, DISPATCH_METHOD, {number, word}, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u) << "the second argument sits first in rgvarg";
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(kDispidAdd, DISPATCH_METHOD, {number, number}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(77, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
  // The id exists, but not for a property put, so the answer is the same as for the unknown id 77.
  EXPECT_EQ(Call(kDispidEcho, DISPATCH_PROPERTYPUT, {word}, &result), DISP_E_MEMBERNOTFOUND);
  // Call empties the result beforehand, and none of the refused calls wrote to it.
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(disp_->Invoke(kDispidAdd, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_INVALIDARG);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // The interface id argument of Invoke is reserved and has to be IID_NULL; otherwise the call is
  // refused even for a valid member.
  EXPECT_EQ(disp_->Invoke(kDispidTotal, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// ---- the plug-in by path ----

TEST(ComServer, ClassObjectFromFileCreatesAndCountsDown) {
  const std::wstring path = Wide(vocora::testing::ProgramDir() + "/com_plugin.so");
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(
      win::GetClassObjectFromFile(path.c_str(), CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  CComPtr<ICounter> counter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  CComPtr<IUnknown> outer(counter);
  // Pointing the variable at itself gives it a value other than null, so the later null check
  // proves that the failing call cleared its output. The same trick is used for `other`, `none`
  // and `p`.
  void* agg = &agg;
  // A non-null outer object asks for aggregation, which this class does not offer.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &agg), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(agg, nullptr);
  // The factory is still held here, so the 1 shows that it is not part of the plug-in's count.
  EXPECT_EQ(PluginLiveObjects(), 1);

  void* other = &other;
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  GUID random{};
  CoCreateGuid(&random);
  other = &other;
  EXPECT_EQ(counter->QueryInterface(random, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  LONG total = 0;
  EXPECT_EQ(counter->Add(3, &total), S_OK);
  EXPECT_EQ(total, 3);
  CComBSTR echoed;
  EXPECT_EQ(counter->Echo(CComBSTR(L"x"), &echoed), S_OK);
  EXPECT_TRUE(echoed == L"echo:x");

  CoFreeUnusedLibraries();
  ASSERT_NE(GetModuleHandleW(L"com_plugin.dll"), nullptr) << "a library with live objects stays loaded";
  EXPECT_EQ(counter->Add(1, &total), S_OK);
  // The total goes on from 3 to 4, so it is still the same object after the attempt to free
  // libraries.
  EXPECT_EQ(total, 4);

  CComPtr<IClassFactory> byName;
  EXPECT_EQ(win::GetClassObjectFromFile(L"com_plugin.dll", CLSID_Counter, IID_IClassFactory,
                                        reinterpret_cast<void**>(&byName)),
            S_OK)
      << "the Windows name of a plug-in in the program folder";
  // Path and Windows name lead to one loaded library, hence the same factory pointer.
  EXPECT_EQ(byName.p, factory.p);
  byName.Release();

  // The order matters: outer refers to the same object, so it goes first. The last reference is
  // released through the raw pointer to see the count that Release returns, and p is then cleared
  // so that the holder does not release again.
  outer.Release();
  EXPECT_EQ(counter.p->Release(), 0u) << "the last reference";
  counter.p = nullptr;
  factory.Release();
  // Asked before CoFreeUnusedLibraries, since the count can be read only while the library is
  // loaded.
  EXPECT_EQ(PluginLiveObjects(), 0);
  CoFreeUnusedLibraries();

  void* none = &none;
  // The library is found but does not know the random class; the missing file below fails with a
  // different code.
  EXPECT_EQ(win::GetClassObjectFromFile(path.c_str(), random, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  const std::wstring missing = Wide(vocora::testing::ProgramDir() + "/no_such_plugin.so");
  none = &none;
  EXPECT_EQ(win::GetClassObjectFromFile(missing.c_str(), CLSID_Counter, IID_IClassFactory, &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST(ComServer, CreateInstanceNeedsInitialisationAndARegistration) {
  void* p = &p;
  // Needs a thread without any open CoInitialize, so tests that ran earlier must have balanced
  // theirs. The missing initialisation is reported before any lookup of the class.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  GUID unregistered{};
  CoCreateGuid(&unregistered);
  p = &p;
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

// ---- initialisation ----

TEST(ComInit, CountedPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE is a success that counts too and needs its own CoUninitialize. OleInitialize adds to
  // the same count.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
  // The refused change of mode adds nothing, so three calls below are enough to undo the three
  // successes above.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "not counted";
  HRESULT other = E_FAIL;
  std::thread t([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other, S_OK) << "another thread starts its own count";
  OleUninitialize();
  CoUninitialize();
  CoUninitialize();
  // S_OK for a different mode proves that the count reached zero; otherwise this would be
  // RPC_E_CHANGED_MODE again.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "back to zero after three";
  CoUninitialize();
  CoUninitialize();  // one too many: harmless
  // The extra uninitialise must not push the count below zero, or this call would not begin afresh
  // with S_OK.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(ComInit, TaskAllocator) {
  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 16);
  p = CoTaskMemRealloc(p, 64);
  ASSERT_NE(p, nullptr);
  // Byte 15 is the last one of the original block, so the contents survived the growth.
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0xAB);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

// ---- connection points ----

struct ITestEvents : public IDispatch {};
VOCORA_DECLARE_INTERFACE_IID(ITestEvents, "{7E1F3A5C-2B4D-4E6F-8A9B-0C1D2E3F4A5B}")

// An event source with one connection point for ITestEvents.
class Source : public IConnectionPointContainer {
 public:
  // The 3 is the most sinks that the point accepts at a time; the test below relies on the fourth
  // being refused.
  Source() : point_(this, IID_ITestEvents, 3) {}
  // Releases sinks that are still advised, so a test may end without unadvising them.
  ~Source() { point_.UnadviseAll(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPointContainer)
      return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // The count is kept for the tests to read; the object lives on the stack.
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // a test local; never deleted
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** e) override {
    *e = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
    *cp = nullptr;
    if (riid != IID_ITestEvents)
      return CONNECT_E_NOCONNECTION;
    *cp = &point_;
    // The caller owns the returned reference. It is counted in refs_, as the point passes its
    // references on to its container.
    point_.AddRef();
    return S_OK;
  }
  void Fire(LONG value) {
    // The single integer owns nothing and, being alone, needs no reversing. The id 1 is the one
    // that Sink registers for OnValue.
    VARIANT arg = MakeI4(value);
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    win::FireInvoke(point_, 1, &params);
  }
  ULONG refs_ = 0;
  win::ConnectionPointImpl point_;
};

// Records what it was fired; may unadvise itself (or another) from inside the call.
class Sink : public win::SimpleDispatch<ITestEvents> {
 public:
  Sink() {
    // Fire reaches this lambda through Invoke with id 1. It captures `this`, which is valid
    // because the member table belongs to the sink itself.
    AddMember(L"OnValue", 1, DISPATCH_METHOD, {VT_I4}, [this](std::span<VARIANT> args, VARIANT*) {
      seen.push_back(args[0].lVal);
      if (unadviseFrom) {
        unadviseFrom->Unadvise(unadviseCookie);
        // Cleared so that the sink unadvises once and not again at the next fire.
        unadviseFrom = nullptr;
      }
      return S_OK;
    });
    ++g_probes;
  }
  ~Sink() override { --g_probes; }
  std::vector<LONG> seen;
  // Not counted: the test has to keep the connection point alive while a sink may use it.
  IConnectionPoint* unadviseFrom = nullptr;
  DWORD unadviseCookie = 0;
};

TEST(ComConnectionPoint, AdviseFireUnadviseIncludingDuringFire) {
  {
    // Declared first and so destroyed last, after the holders below. Its destructor then releases
    // the sink that is still advised.
    Source source;
    CComPtr<IConnectionPoint> cp;
    ASSERT_EQ(source.FindConnectionPoint(IID_ITestEvents, &cp), S_OK);
    EXPECT_EQ(source.refs_, 1u) << "the point's references are the container's";
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    CComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back.p, &source);
    back.Release();

    // Three sinks fill the point to its limit.
    CComPtr<Sink> a(new Sink), b(new Sink), c(new Sink);
    DWORD ca = 0, cb = 0, cc = 0;
    EXPECT_EQ(cp->Advise(static_cast<ITestEvents*>(a), &ca), S_OK);
    EXPECT_EQ(cp->Advise(static_cast<ITestEvents*>(b), &cb), S_OK);
    EXPECT_EQ(cp->Advise(static_cast<ITestEvents*>(c), &cc), S_OK);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(RefCount(static_cast<ITestEvents*>(a)), 2u) << "the point holds each sink";
    DWORD cd = 0;
    CComPtr<Sink> d(new Sink);
    // d is refused for lack of room. The probe after it gets a different error although the point
    // is still full, so the interface is checked before the limit.
    EXPECT_EQ(cp->Advise(static_cast<ITestEvents*>(d), &cd), CONNECT_E_ADVISELIMIT);
    CComPtr<IProbe> wrong(new Probe);
    EXPECT_EQ(cp->Advise(wrong, &cd), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cd, 0u);

    source.Fire(1);
    // a takes itself out and c out while the fire is under way: b and c still hear this one (snapshot).
    a->unadviseFrom = cp;
    a->unadviseCookie = ca;
    // During Fire(2) a removes itself and b removes c, which comes later in the walk but is called
    // all the same. Fire(3) then reaches b alone, which gives the three lists below.
    b->unadviseFrom = cp;
    b->unadviseCookie = cc;
    source.Fire(2);
    source.Fire(3);
    EXPECT_EQ(a->seen, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(b->seen, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(c->seen, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(RefCount(static_cast<ITestEvents*>(a)), 1u) << "released when unadvised";
    // A cookie is good for one Unadvise, and 0 is not a valid cookie.
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source.point_.Count(), 1u);
    EXPECT_EQ(cp->Unadvise(cb), S_OK);
    EXPECT_EQ(RefCount(static_cast<ITestEvents*>(b)), 1u);
    // The places given up make room for d, which was refused before. It stays advised until the
    // source is destroyed.
    EXPECT_EQ(cp->Advise(static_cast<ITestEvents*>(d), &cd), S_OK);
    EXPECT_NE(cd, ca) << "cookies are not reused";
    EXPECT_NE(cd, cb);
    IEnumConnections* e = nullptr;
    EXPECT_EQ(cp->EnumConnections(&e), E_NOTIMPL);
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(source.FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    // Gives back the last reference to the point and, through it, to the container.
    cp.Release();
    EXPECT_EQ(source.refs_, 0u);
  }
  EXPECT_EQ(g_probes, 0) << "every sink and probe was released";
}

// The advised-only walk: a sink taken out by an earlier sink's call during the same fire is not called.
TEST(ComConnectionPoint, AdvisedWalkSkipsSinksUnadvisedDuringTheFire) {
  {
    Source source;
    CComPtr<Sink> a(new Sink), b(new Sink), c(new Sink);
    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(source.point_.Advise(static_cast<ITestEvents*>(a), &ca), S_OK);
    ASSERT_EQ(source.point_.Advise(static_cast<ITestEvents*>(b), &cb), S_OK);
    ASSERT_EQ(source.point_.Advise(static_cast<ITestEvents*>(c), &cc), S_OK);
    a->unadviseFrom = &source.point_;
    // a gets the cookie of c. The lambda below calls Unadvise itself, since this walk hands out
    // the sinks without invoking OnValue.
    a->unadviseCookie = cc;
    std::vector<ITestEvents*> called;
    source.point_.ForEachAdvisedSink<ITestEvents>([&](ITestEvents* sink) {
      called.push_back(sink);
      if (sink == static_cast<ITestEvents*>(a))
        a->unadviseFrom->Unadvise(a->unadviseCookie);
    });
    // c was advised when the walk began but was taken out during the call to a, so it is left out.
    // FireInvoke in the test above still calls such a sink.
    EXPECT_EQ(called, (std::vector<ITestEvents*>{a, b}));
    EXPECT_TRUE(source.point_.IsAdvised(ca));
    EXPECT_FALSE(source.point_.IsAdvised(cc));
    EXPECT_EQ(source.point_.SinksWithCookies().size(), 2u);
    EXPECT_EQ(RefCount(static_cast<ITestEvents*>(c)), 1u) << "the snapshot's reference is given back";
  }
  EXPECT_EQ(g_probes, 0);
}

TEST(ComConnectionPoint, FiringWhileAnotherThreadAdvisesAndUnadvises) {
  {
    Source source;
    // Stays advised throughout, so it must hear all 300 values whatever the other thread does to
    // the list.
    CComPtr<Sink> steady(new Sink);
    DWORD cookie = 0;
    ASSERT_EQ(source.point_.Advise(static_cast<ITestEvents*>(steady), &cookie), S_OK);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
      for (int i = 0; i < 300 && !stop; ++i) {
        // At most one passing sink is advised at a time, so together with the steady one the limit
        // of three is not reached.
        CComPtr<Sink> passing(new Sink);
        DWORD c = 0;
        if (SUCCEEDED(source.point_.Advise(static_cast<ITestEvents*>(passing), &c)))
          source.point_.Unadvise(c);
      }
    });
    for (int i = 0; i < 300; ++i)
      source.Fire(i);
    stop = true;
    // The thread uses source and stop by reference, so it must end before they go out of scope.
    churn.join();
    EXPECT_EQ(steady->seen.size(), 300u);
  }
  EXPECT_EQ(g_probes, 0);
}

// A ProgID names its class through HKEY_CLASSES_ROOT\<ProgID>\CLSID.
TEST(ComServer, ClsidFromProgIdReadsClassesRoot) {
  // A null value name writes the default value of the key. The size is in bytes and includes the
  // terminator.
  auto setDefault = [](const std::wstring& key, const std::wstring& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
  };
  setDefault(L"Test.Movie\\CLSID", L"{d27cdb6e-ae6d-11cf-96b8-444553540000}");
  setDefault(L"Test.Broken\\CLSID", L"not a class");
  CLSID expected{};
  ASSERT_EQ(CLSIDFromString(L"{D27CDB6E-AE6D-11CF-96B8-444553540000}", &expected), S_OK);
  struct Case {
    const wchar_t* progId;
    HRESULT hr;
    bool found;
  } cases[] = {{L"Test.Movie", S_OK, true},
               {L"test.movie", S_OK, true},  // keys match without case
               {L"Test.Broken", CO_E_CLASSSTRING, false},
               {L"Test.Missing", CO_E_CLASSSTRING, false},
               {L"", E_INVALIDARG, false}};
  for (const auto& c : cases) {
    // Starts as the expected class, so a row with `found` false passes only if the failing call
    // overwrote it.
    CLSID got = expected;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &got), c.hr) << c.progId;
    EXPECT_EQ(IsEqualGUID(got, expected), c.found) << c.progId;
  }
  CLSID got{};
  EXPECT_EQ(CLSIDFromProgID(nullptr, &got), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(L"Test.Movie", nullptr), E_INVALIDARG);
}

// The acceptance path: classes registered under HKEY_CLASSES_ROOT\CLSID.
TEST(ComServer, CreateInstanceThroughClassesRootRegistration) {
  const std::wstring path = Wide(vocora::testing::ProgramDir() + "/com_plugin.so");
  // The default value of this key names the library that CoCreateInstance loads for the class.
  const std::wstring key = L"CLSID\\" + win::GuidToString(CLSID_Counter) + L"\\InprocServer32";
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    // The block releases disp and counter before the live objects are counted and COM is closed.
    CComPtr<IDispatch> disp;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&disp)),
        S_OK);
    void* other = &other;
    EXPECT_EQ(disp->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Queries the same object for a second interface, so the plug-in still counts one live object.
    CComQIPtr<ICounter> counter(disp);
    ASSERT_NE(counter.p, nullptr);
    LONG total = 0;
    EXPECT_EQ(counter->Add(2, &total), S_OK);
    EXPECT_EQ(PluginLiveObjects(), 1);
  }
  EXPECT_EQ(PluginLiveObjects(), 0) << "every reference given back";
  CoUninitialize();
}

TEST(ComServer, ClassesRootRegistrationByWindowsNameAndMissingLibrary) {
  // The rows write to the same key in turn, each replacing the library of the one before. A name
  // that leads to no file and an empty name give different errors.
  struct Case {
    const wchar_t* library;
    HRESULT hr;
  } cases[] = {
      {L"com_plugin.dll", S_OK},  // "Name.dll" of a plug-in in the program folder
      {L"no_such_server.dll", CO_E_DLLNOTFOUND},
      {L"", REGDB_E_CLASSNOTREG},
  };
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << win::detail::WideToUtf8(c.library));
    const std::wstring key = L"CLSID\\" + win::GuidToString(CLSID_Counter) + L"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.library),
                             static_cast<DWORD>((wcslen(c.library) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
    IUnknown* unk = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), c.hr);
    EXPECT_EQ(unk != nullptr, c.hr == S_OK);
    if (unk) {
      // The raw pointer held the only reference, so the object ends here.
      EXPECT_EQ(unk->Release(), 0u);
    }
  }
  // Read before CoUninitialize, while the library is still loaded.
  EXPECT_EQ(PluginLiveObjects(), 0);
  CoUninitialize();
}

}  // namespace
