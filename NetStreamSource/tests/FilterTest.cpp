// The filter object and the module's entry points: its private interface, its states, the class factory and
// the object count, and the registration as a COM class and as a filter.
#include <gtest/gtest.h>

#include <win/dshow.h>
#include <win/module.h>
#include <win/registry.h>

#include <CantixCommon/FilePath.h>

#include "src/CNetStreamSource.h"
#include "tests/FakeHost.h"

using nsstest::Box;
using nsstest::FakeHost;
using nsstest::Journal;

namespace {

// Returns a reference that the caller must release. A failed query marks the test as failed but
// does not stop it, so callers that go on to use the pointer check it first.
template <class T>
T* Query(IUnknown* from, REFIID iid) {
  T* out = nullptr;
  EXPECT_EQ(from->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

TEST(Filter, OffersTheReceiverAndTheReaderPinAndKeepsItsState) {
  FakeHost host;
  nsstest::UseHost(&host);
  HRESULT hr = S_OK;
  CUnknown* object = CNetStreamSource::CreateInstance(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  IBaseFilter* filter = nullptr;
  // This query takes the first counted reference. `object` itself is not released anywhere in the
  // test; the filter lives by the interface references taken from here on.
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(filter->QueryInterface(IID_INetReceiver, nullptr), E_POINTER);
  INetReceiver* receiver = Query<INetReceiver>(filter, IID_INetReceiver);
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->GetTotalSize(), 0);
  EXPECT_EQ(receiver->GetReceivedSize(), 0);
  // One identity whichever interface is asked.
  IUnknown* a = Query<IUnknown>(filter, IID_IUnknown);
  IUnknown* b = Query<IUnknown>(receiver, IID_IUnknown);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NetStreamSource);

  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(L"Input", &pin), VFW_E_NOT_FOUND);
  ASSERT_EQ(filter->FindPin(L"Output", &pin), S_OK);
  PIN_DIRECTION dir = PINDIR_INPUT;
  EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  const AM_MEDIA_TYPE stream = {MEDIATYPE_Stream, MEDIASUBTYPE_NULL};
  // The same major type with a subtype other than null. QueryAccept refuses with S_FALSE, which is
  // a success code, so the result has to be compared exactly and not through SUCCEEDED.
  const AM_MEDIA_TYPE other = {MEDIATYPE_Stream, MEDIATYPE_Stream};
  EXPECT_EQ(pin->QueryAccept(&stream), S_OK);
  EXPECT_EQ(pin->QueryAccept(&other), S_FALSE);
  pin->Release();

  struct Step {
    const char* what;
    HRESULT (*call)(IBaseFilter*);
    FILTER_STATE state;
  };
  // The steps run on one filter, so each starts in the state the previous one left; "pause again"
  // checks that a repeated call succeeds and changes nothing.
  const Step steps[] = {
      {"pause", [](IBaseFilter* f) { return f->Pause(); }, State_Paused},
      {"pause again", [](IBaseFilter* f) { return f->Pause(); }, State_Paused},
      {"run", [](IBaseFilter* f) { return f->Run(0); }, State_Running},
      {"pause from running", [](IBaseFilter* f) { return f->Pause(); }, State_Paused},
      {"stop", [](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.call(filter), S_OK) << step.what;
    // Preset to a value that is wrong for the steps other than "run", so a GetState that wrote
    // nothing would show up there.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, step.state) << step.what;
  }

  // A graph that failed changes nothing of a running download.
  Journal journal;
  receiver->SetDelegate(&journal);
  ASSERT_EQ(receiver->StartReceiving(L"http://h/a.m4a"), S_OK);
  // Counted before the call, so that a stop or a second download caused by NotifyGraphFailed would
  // be noticed.
  const size_t calls = host.Calls().size();
  EXPECT_EQ(receiver->NotifyGraphFailed(), S_OK);
  EXPECT_EQ(host.Calls().size(), calls);
  // 7 is the task number FakeHost hands out by default. The completion still leads to a connect
  // call, which shows that the stream was left streaming under its own task.
  host.Callback()->OnTaskNotifyCompleted(0, 7, 0, 0);
  EXPECT_EQ(journal.Matching(L"connect "), std::vector<std::wstring>{L"connect http://h/a.m4a"});
  // The journal is a local object, so the stream must let go of it before the scope ends.
  receiver->RemoveDelegate(&journal);

  receiver->Release();
  // The last reference frees the filter, and the stream stops its download on the way.
  filter->Release();
  EXPECT_EQ(host.Calls().back(), "stop 7");
  nsstest::UseHost(nullptr);
}

// The module as the player loads it: by path, through its exports.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name is appended directly, so the folder has to end with a separator.
    path_ = std::wstring(melodex::GetExeFolder().GetString()) + L"NetStreamSource.so";
    module_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(module_, nullptr);
    get_ = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module_, "DllGetClassObject"));
    canUnload_ = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module_, "DllCanUnloadNow"));
    register_ = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllUnregisterServer"));
    // A fatal failure in SetUp skips the test body, so the tests may call the four exports without
    // checking them.
    ASSERT_TRUE(get_ && canUnload_ && register_ && unregister_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so the module may be null here. After FreeLibrary the
    // export pointers are dead, and objects from the module must have been released before.
    if (module_)
      FreeLibrary(module_);
  }
  static std::wstring Text(const std::wstring& key, const wchar_t* value) {
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
      return L"<none>";
    return buffer;
  }
  static DWORD Number(const std::wstring& key, const wchar_t* value) {
    // The result of the read is not checked; the preset 0xFFFFFFFF differs from the numbers the
    // tests expect, so a missing value fails the comparison instead of passing as 0.
    DWORD out = 0xFFFFFFFF, bytes = sizeof(out);
    RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &out, &bytes);
    return out;
  }
  static bool Exists(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
      return false;
    RegCloseKey(h);
    return true;
  }
  // A key that cannot be opened gives the same empty list as a key without subkeys, so the tests
  // compare with the exact names.
  static std::vector<std::wstring> SubKeys(const std::wstring& key) {
    std::vector<std::wstring> out;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
      return out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // Has to be set again on each turn: RegEnumKeyExW takes the buffer's size in it and
      // overwrites it with the length of the name found.
      DWORD length = 256;
      if (RegEnumKeyExW(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      out.push_back(name);
    }
    RegCloseKey(h);
    return out;
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
  LPFNGETCLASSOBJECT get_ = nullptr;
  LPFNCANUNLOADNOW canUnload_ = nullptr;
  HRESULT (*register_)() = nullptr;
  HRESULT (*unregister_)() = nullptr;
};

TEST_F(ModuleTest, GivesAFactoryForItsClassOnlyAndCountsItsObjects) {
  IClassFactory* factory = nullptr;
  const GUID other = win::GuidFromLiteral("{8D2AE29A-2783-416C-B40F-790E2FE83267}");
  EXPECT_EQ(get_(other, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  // The refused request left nothing behind that would hold the module.
  EXPECT_EQ(canUnload_(), S_OK);
  ASSERT_EQ(get_(CLSID_NetStreamSource, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  INetReceiver* receiver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_INetReceiver, reinterpret_cast<void**>(&receiver)), S_OK);
  factory->Release();
  // The factory has been released by now, so the S_FALSE can come only from the object it made.
  EXPECT_EQ(canUnload_(), S_FALSE);  // the filter lives
  EXPECT_EQ(receiver->GetReceivedSize(), 0);
  // The module's own host, which is the real one: https is refused before any task.
  EXPECT_EQ(receiver->StartReceiving(L"https://127.0.0.1/a.m4a"), E_FAIL);
  receiver->Release();
  // The receiver was the last reference: the object count falls back to zero even after a refused
  // start.
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(ModuleTest, RegistersAsAClassAndAFilterAndUnregistersInThatOrderBack) {
  const std::wstring server = L"CLSID\\{E6C02A5D-D9C4-4770-9329-54CA4635B62E}";
  const std::wstring entry =
      L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{E6C02A5D-D9C4-4770-9329-54CA4635B62E}";
  // The second round registers over the entries of the first and checks the values again, so a
  // registration that works only on a clean registry would fail.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(register_(), S_OK) << round;
    EXPECT_EQ(Text(server, nullptr), L"Net Stream Source");
    // COM loads the server from this path, so it must be the very file that the fixture loaded.
    EXPECT_EQ(Text(server + L"\\InprocServer32", nullptr), path_);
    EXPECT_EQ(Text(server + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_EQ(Text(entry, L"FriendlyName"), L"Net Stream Source");
    EXPECT_EQ(Text(entry, L"CLSID"), L"{E6C02A5D-D9C4-4770-9329-54CA4635B62E}");
    EXPECT_EQ(Number(entry, L"Merit"), 0x200000u);
    EXPECT_EQ(SubKeys(entry + L"\\Pins"), std::vector<std::wstring>{L"Output"});
    const std::wstring pin = entry + L"\\Pins\\Output";
    EXPECT_EQ(Number(pin, L"Rendered"), 0u);
    EXPECT_EQ(Number(pin, L"Output"), 1u);
    EXPECT_EQ(Number(pin, L"Zero"), 0u);
    EXPECT_EQ(Number(pin, L"Many"), 0u);
    EXPECT_EQ(Text(pin, L"ConnectsToFilter"), L"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(Text(pin, L"ConnectsToPin"), L"Input");
    EXPECT_EQ(SubKeys(pin + L"\\Types"), std::vector<std::wstring>{L"0"});
    EXPECT_EQ(Text(pin + L"\\Types\\0", L"MajorType"), L"{E436EB83-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(Text(pin + L"\\Types\\0", L"SubType"), L"{00000000-0000-0000-0000-000000000000}");
    // Registering again leaves one registration.
    EXPECT_EQ(SubKeys(L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance"),
              std::vector<std::wstring>{L"{E6C02A5D-D9C4-4770-9329-54CA4635B62E}"});
  }
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_FALSE(Exists(entry));
  EXPECT_FALSE(Exists(server));
  // A second unregistering finds no filter entry: it stops there and leaves the class alone.
  ASSERT_EQ(AMovieSetupRegisterServer(CLSID_NetStreamSource, L"Net Stream Source", path_.c_str()), S_OK);
  EXPECT_NE(unregister_(), S_OK);
  EXPECT_TRUE(Exists(server));
}

}  // namespace
