// The media-graph base classes: the asynchronous reader over a stream (its pin, synchronous reads, flushing),
// the class-factory table and the module's object count, and the filter mapper's entries.
#include <gtest/gtest.h>

#include <win/dshow.h>
#include <win/registry.h>

#include <string>
#include <vector>

namespace {

// A stream over a string that records the reader's calls.
class MemoryStream : public CAsyncStream {
 public:
  explicit MemoryStream(std::string data) : m_data(std::move(data)) {}
  HRESULT SetPointer(LONGLONG pos) override {
    m_calls.push_back("set " + std::to_string(pos));
    m_pos = pos;
    return S_OK;
  }
  // Copies what is left from the position, up to toRead. With 10 bytes and position 8, a request
  // for 4 copies 2 and sets read to 2. At or past the end it succeeds with 0 bytes, so the caller
  // must look at the count to see a short read.
  HRESULT Read(PBYTE buffer, DWORD toRead, BOOL, LPDWORD read) override {
    const size_t n = m_pos >= static_cast<LONGLONG>(m_data.size())
                         ? 0
                         : std::min<size_t>(toRead, m_data.size() - static_cast<size_t>(m_pos));
    memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += static_cast<LONGLONG>(n);
    *read = static_cast<DWORD>(n);
    // Logs the size asked for and not the size delivered, so a short read still appears as "read
    // 4".
    m_calls.push_back("read " + std::to_string(toRead));
    return S_OK;
  }
  // Reports half of the data as available, so a test can tell the two numbers apart: 10 in total
  // gives 5.
  LONGLONG Size(LONGLONG* available) override {
    if (available)
      *available = static_cast<LONGLONG>(m_data.size()) / 2;
    return static_cast<LONGLONG>(m_data.size());
  }
  DWORD Alignment() override { return 1; }
  // Lock and Unlock do no locking; they leave marks in m_calls that show what ran between them.
  void Lock() override { m_calls.push_back("lock"); }
  void Unlock() override { m_calls.push_back("unlock"); }

  std::string m_data;
  LONGLONG m_pos = 0;
  std::vector<std::string> m_calls;
};

const GUID kClsidReader = win::GuidFromLiteral("{3B1A6E52-0C55-4F3D-9E0B-6B9D3A2C1F10}");

class MemoryReader : public CAsyncReader {
 public:
  // The base is constructed before m_stream, so at that moment it can keep the address but must
  // not call the stream.
  MemoryReader(LPUNKNOWN outer, HRESULT* hr) : CAsyncReader(L"Memory reader", outer, &m_stream, hr), m_stream("") {
    m_clsid = kClsidReader;
    m_mt.SetType(&MEDIATYPE_Stream);
  }
  // Has the signature the factory table expects. The object starts with an empty stream, and a
  // test fills m_data afterwards.
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* hr) { return new MemoryReader(outer, hr); }
  // Stands for a create function that fails: no object, and the reason in hr.
  static CUnknown* Refuse(LPUNKNOWN, HRESULT* hr) {
    *hr = E_ACCESSDENIED;
    return nullptr;
  }
  MemoryStream m_stream;
};

TEST(DShow, TheReaderPinReadsTheStreamInLockedPairsAndFlushes) {
  HRESULT hr = S_OK;
  // Not deleted by hand: the references taken through the interfaces decide its lifetime, and the
  // raw pointer is good while one of them is held.
  auto* reader = new MemoryReader(nullptr, &hr);
  reader->m_stream.m_data = "0123456789";
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(reader->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(L"Output", &pin), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Output");
  // QueryId allocates the string and the caller has to free it with CoTaskMemFree.
  CoTaskMemFree(id);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  pin->Release();
  // The pin keeps the filter: the filter's own reference can go.
  filter->Release();

  BYTE buffer[8] = {};
  EXPECT_EQ(async->SyncRead(2, 4, buffer), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "2345");
  EXPECT_EQ(async->SyncRead(8, 4, buffer), S_FALSE);  // two bytes only
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "89");
  // Each SyncRead sets its own position, and does so within the same lock as the read, so two
  // readers cannot move the position between the two steps.
  EXPECT_EQ(reader->m_stream.m_calls,
            (std::vector<std::string>{"lock", "set 2", "read 4", "unlock", "lock", "set 8", "read 4", "unlock"}));
  EXPECT_EQ(async->SyncRead(0, 4, nullptr), E_POINTER);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(async->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 10);
  EXPECT_EQ(available, 5);
  EXPECT_FALSE(reader->IsFlushing());
  // Flushing is a state that lasts from BeginFlush until EndFlush, which the reader itself
  // reports.
  async->BeginFlush();
  EXPECT_TRUE(reader->IsFlushing());
  async->EndFlush();
  EXPECT_FALSE(reader->IsFlushing());
  async->Release();  // the last reference: the filter goes
}

// DShowGetClassObject looks a class up here by its id. The second entry uses GUID_NULL as its id
// and leads to Refuse.
const CFactoryTemplate kTemplates[] = {
    {L"Memory reader", &kClsidReader, &MemoryReader::Create, nullptr, nullptr},
    {L"Refused", &GUID_NULL, &MemoryReader::Refuse, nullptr, nullptr},
};

TEST(DShow, TheClassFactoryTableAndTheObjectCount) {
  IClassFactory* factory = nullptr;
  // The three failures differ: no place for the result, a known class asked for an interface its
  // factory lacks, and a class that is not in the table.
  EXPECT_EQ(DShowGetClassObject(kTemplates, 2, kClsidReader, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(DShowGetClassObject(kTemplates, 2, kClsidReader, IID_IBaseFilter, reinterpret_cast<void**>(&factory)),
            E_NOINTERFACE);
  EXPECT_EQ(DShowGetClassObject(kTemplates, 2, CLSID_FilterMapper2, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  // Holds only if nothing is left over from earlier tests, because the count belongs to the
  // module.
  EXPECT_EQ(DShowCanUnloadNow(), S_OK);
  ASSERT_EQ(DShowGetClassObject(kTemplates, 2, kClsidReader, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(DShowCanUnloadNow(), S_FALSE);  // the factory counts
  // Serves as a non-null outer object, which is enough to make the request an aggregated one.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  void* object = nullptr;
  // Aggregated, only IUnknown may be asked.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &object), E_NOINTERFACE);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // The object is created before the interface is found missing. If it were not freed, the S_OK
  // from DShowCanUnloadNow further down would not come.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAsyncReader, &object), E_NOINTERFACE);  // freed again
  // The lock belongs to the module and not to this factory: it outlasts the Release, and a second
  // factory can take it back.
  factory->LockServer(TRUE);
  factory->Release();
  filter->Release();
  EXPECT_EQ(DShowCanUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(DShowGetClassObject(kTemplates, 2, kClsidReader, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DShowCanUnloadNow(), S_OK);
  // A create function's failure is the factory's answer.
  ASSERT_EQ(DShowGetClassObject(kTemplates, 2, GUID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_ACCESSDENIED);
  factory->Release();
}

TEST(DShow, TheMapperReplacesAnEntryWholeAndUnregistersOnlyWhatIsThere) {
  IFilterMapper2* mapper = nullptr;
  void* none = nullptr;
  // The reader's class has not been registered for creation, so the call fails; the mapper's class
  // is available without any registration here.
  EXPECT_EQ(DShowCreateInstance(kClsidReader, IID_IFilterMapper2, &none), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(DShowCreateInstance(CLSID_FilterMapper2, IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)), S_OK);
  const REGPINTYPES types[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
  const REGFILTERPINS two[] = {{L"A", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"", 1, types},
                               {L"B", TRUE, FALSE, TRUE, TRUE, &CLSID_NULL, L"", 0, nullptr}};
  const REGFILTER2 first = {1, MERIT_NORMAL, 2, two};
  // Passes the same array with a count of 1, so it describes pin A alone.
  const REGFILTER2 second = {1, MERIT_UNLIKELY, 1, two};
  const std::wstring entry = L"CLSID\\" + win::GuidToString(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
                             win::GuidToString(kClsidReader);
  // Lists the pin subkeys in the order of enumeration. A missing key gives an empty list, which is
  // also how the removal is checked below.
  auto pins = [&] {
    std::vector<std::wstring> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (entry + L"\\Pins").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return out;
    wchar_t name[64];
    // RegEnumKeyExW overwrites n with the length of the name, so it is set back to 64 for every
    // round.
    for (DWORD i = 0, n = 64; RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, n = 64)
      out.push_back(name);
    RegCloseKey(key);
    return out;
  };
  ASSERT_EQ(mapper->RegisterFilter(kClsidReader, L"Memory", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &first),
            S_OK);
  EXPECT_EQ(pins(), (std::vector<std::wstring>{L"A", L"B"}));
  ASSERT_EQ(mapper->RegisterFilter(kClsidReader, L"Memory", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &second),
            S_OK);
  // B is gone: the second registration replaces the entry and does not merge into it.
  EXPECT_EQ(pins(), std::vector<std::wstring>{L"A"});
  DWORD merit = 0, bytes = sizeof(merit);
  EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, entry.c_str(), L"Merit", RRF_RT_REG_DWORD, nullptr, &merit, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(merit, static_cast<DWORD>(MERIT_UNLIKELY));
  // Version 2 is refused with E_INVALIDARG; the accepted blocks above have version 1.
  const REGFILTER2 badVersion = {2, MERIT_NORMAL, 0, nullptr};
  EXPECT_EQ(mapper->RegisterFilter(kClsidReader, L"Memory", nullptr, nullptr, nullptr, &badVersion), E_INVALIDARG);
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kClsidReader), S_OK);
  EXPECT_TRUE(pins().empty());
  // The mapper reports an entry that is already gone as a failure, unlike
  // AMovieSetupUnregisterServer below.
  EXPECT_TRUE(FAILED(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kClsidReader)));
  mapper->Release();
  // The COM registration: again replaces, a missing one unregisters as done.
  EXPECT_EQ(AMovieSetupRegisterServer(kClsidReader, L"One", L"/x/a.so"), S_OK);
  EXPECT_EQ(AMovieSetupRegisterServer(kClsidReader, L"Two", L"/x/b.so", L"Apartment"), S_OK);
  wchar_t text[64] = {};
  // RegGetValueW takes the buffer size in bytes, not in characters, and overwrites it, so it is
  // set anew.
  bytes = sizeof(text);
  const std::wstring server = L"CLSID\\" + win::GuidToString(kClsidReader);
  EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (server + L"\\InprocServer32").c_str(), L"ThreadingModel", RRF_RT_REG_SZ,
                         nullptr, text, &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"Apartment");
  EXPECT_EQ(AMovieSetupUnregisterServer(kClsidReader), S_OK);
  EXPECT_EQ(AMovieSetupUnregisterServer(kClsidReader), S_OK);
}

}  // namespace
