// The launcher control as its callers reach it: the module registered, the control created through
// CoCreateInstance, the launcher a script in the recorded program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <testing/TestHome.h>
#include <win/com.h>
#include <win/module.h>
#include <win/objsafe.h>
#include <win/registry.h>
#include <win/text.h>

#include <VocoraBS/VocoraBS.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text, so a missing record shows up as a mismatch in
// the caller's comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the key if needed and replaces the value. A failed ASSERT in here leaves only this
// helper; the calling test is marked failed but runs on.
void SetPath(const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Deletes the whole key and not just the value. The status is ignored, so calling it with the key
// already gone does no harm.
void RemovePath() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora");
}

// The text of a value below HKEY_CLASSES_ROOT, or "<missing>".
std::wstring ClassesValue(const std::wstring& key, const wchar_t* name) {
  wchar_t data[1024] = {};
  // The size goes in as bytes, not characters. A value too long for the buffer makes the call fail
  // and so reads as missing too.
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

// Needed for keys such as "Programmable", which hold no value that ClassesValue could read.
bool ClassesKeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

// Gives each test a loaded and registered module, a temporary program folder with a fake launcher,
// and a registry record that points to this folder. Tests move or rewrite the record and the
// launcher to change what the control answers, and read back through record_ what was started.
class MiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    modulePath_ = vocora::testing::ProgramDir() + "/VocoraBS.so";
    module_ = LoadLibraryW(win::Utf8ToWide(modulePath_).c_str());
    ASSERT_NE(module_, nullptr);
    // The exports are looked up by name and cast to their signatures, so a wrong cast here would
    // not be noticed by the compiler.
    install_ = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(GetProcAddress(module_, "DllInstall"));
    canUnload_ = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_NE(install_, nullptr);
    ASSERT_NE(canUnload_, nullptr);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);

    folder_ = vocora::testing::MakeTempDir("Vocora folder");
    // Both paths must be set before WriteLauncher, which puts the record's name into the script's
    // text.
    record_ = folder_ + "/record.txt";
    WriteLauncher();
    SetPath(win::Utf8ToWide(folder_));
  }
  // Runs even when SetUp stopped at a failed ASSERT, hence the check of module_. Unregistering
  // needs the module still loaded, so it comes before FreeLibrary, and COM is closed last.
  void TearDown() override {
    RemovePath();
    if (module_) {
      Call("DllUnregisterServer");
      FreeLibrary(module_);
    }
    CoUninitialize();
  }

  // A missing export gives E_FAIL instead of a call through a null pointer, so the caller's
  // expectation reports it.
  HRESULT Call(const char* exportName) {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, exportName));
    return fn ? fn() : E_FAIL;
  }

  // The fake launcher records its folder and each argument on a line of its own.
  void WriteLauncher() {
    std::string launcher = folder_ + "/Vocora";
    // The script writes to a ".part" file and renames it when finished. The record therefore
    // appears under its own name only when complete, and Recorded can take its mere existence as
    // the sign that it may be read.
    std::ofstream(launcher) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"" << record_
                            << ".part\"\nmv \"" << record_ << ".part\" \"" << record_ << "\"\n";
    chmod(launcher.c_str(), 0755);
  }

  // What the launcher recorded, waiting a bounded time for it (it is started and not waited for).
  std::string Recorded() {
    // At most 1000 waits of 10 ms, about 10 seconds. If the launcher never ran, the text is empty
    // and the caller's comparison fails.
    for (int i = 0; i < 1000 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = ReadText(record_);
    // Removing the record makes the next call wait for a new run instead of reading this one
    // again.
    fs::remove(record_);
    return text;
  }

  // An ASSERT cannot be used in a function that returns a value, so a failure is only noted here
  // and the pointer may come back null; callers check it before use.
  CComPtr<IMisc> Create() {
    CComPtr<IMisc> misc;
    EXPECT_EQ(CoCreateInstance(CLSID_Misc, nullptr, CLSCTX_ALL, IID_IMisc, reinterpret_cast<void**>(&misc)), S_OK);
    return misc;
  }

  // Passes the text as a string variant, the form in which RunVocora takes its command line.
  static HRESULT Run(IMisc* misc, const wchar_t* commandLine) {
    CComVariant arg(commandLine);
    return misc->RunVocora(arg);
  }

  static bool Installed(IMisc* misc) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that returns S_OK without
    // setting its result is caught below.
    VARIANT_BOOL installed = 7;
    EXPECT_EQ(misc->IsVocoraInstall(&installed), S_OK);
    EXPECT_TRUE(installed == VARIANT_TRUE || installed == VARIANT_FALSE);
    return installed == VARIANT_TRUE;
  }

  std::string modulePath_, folder_, record_;
  HMODULE module_ = nullptr;
  HRESULT (*install_)(BOOL, LPCWSTR) = nullptr;
  HRESULT (*canUnload_)() = nullptr;
};

TEST_F(MiscTest, RegistrationWritesTheClassAndRemovesItAgain) {
  // The module registers its path with links resolved, so the expected path has to be made
  // canonical in the same way before the two are compared.
  const std::wstring module = win::Utf8ToWide(fs::canonical(modulePath_).string());
  const std::wstring cls = L"CLSID\\{6A3240F9-3C5A-4120-B9F5-D1F8B3ED4BC0}";
  const std::wstring lib = L"TypeLib\\{1769A39A-180A-4B9A-88F1-BB3B108760FF}\\1.0";
  struct Case {
    std::wstring key;
    // A null name means the key's default value.
    const wchar_t* name;
    std::wstring data;
  } cases[] = {
      {L"AppID\\{3E1FF1BB-9F8B-477D-87A5-123D95FCF5F4}", nullptr, L"VocoraBS"},
      {L"AppID\\VocoraBS.DLL", L"AppID", L"{3E1FF1BB-9F8B-477D-87A5-123D95FCF5F4}"},
      {L"VocoraBS.Misc.1\\CLSID", nullptr, L"{6A3240F9-3C5A-4120-B9F5-D1F8B3ED4BC0}"},
      {L"VocoraBS.Misc\\CLSID", nullptr, L"{6A3240F9-3C5A-4120-B9F5-D1F8B3ED4BC0}"},
      {L"VocoraBS.Misc\\CurVer", nullptr, L"VocoraBS.Misc.1"},
      {cls, nullptr, L"Misc Class"},
      {cls + L"\\ProgID", nullptr, L"VocoraBS.Misc.1"},
      {cls + L"\\VersionIndependentProgID", nullptr, L"VocoraBS.Misc"},
      {cls + L"\\InprocServer32", nullptr, module},
      {cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {cls + L"\\TypeLib", nullptr, L"{1769A39A-180A-4B9A-88F1-BB3B108760FF}"},
      {cls + L"\\Version", nullptr, L"1.0"},
      {lib, nullptr, L"VocoraBS 1.0 Type Library"},
      {lib + L"\\0\\win32", nullptr, module},
  };
  // Used after each way of registering; the label in how tells which one a failure belongs to.
  auto expectRegistered = [&](const char* how) {
    for (const Case& c : cases)
      EXPECT_EQ(ClassesValue(c.key, c.name), c.data) << how << ": " << win::WideToUtf8(c.key);
    // This key has no value set, so only its existence can be checked.
    EXPECT_TRUE(ClassesKeyExists(cls + L"\\Programmable")) << how;
  };
  expectRegistered("DllRegisterServer");

  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  for (const wchar_t* key : {L"AppID\\{3E1FF1BB-9F8B-477D-87A5-123D95FCF5F4}", L"AppID\\VocoraBS.DLL",
                             L"VocoraBS.Misc.1", L"VocoraBS.Misc", cls.c_str(),
                             L"TypeLib\\{1769A39A-180A-4B9A-88F1-BB3B108760FF}"})
    EXPECT_FALSE(ClassesKeyExists(key)) << win::WideToUtf8(key);
  // With the keys gone, COM must no longer find the class, although the module is still loaded in
  // this process.
  CComPtr<IMisc> none;
  EXPECT_EQ(CoCreateInstance(CLSID_Misc, nullptr, CLSCTX_ALL, IID_IMisc, reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);  // nothing left to remove is no failure

  // The per-user switch in any case writes the same keys; uninstalling removes them.
  for (const wchar_t* user : {L"user", L"USER", L"User"}) {
    ASSERT_EQ(install_(TRUE, user), S_OK);
    expectRegistered("DllInstall");
    ASSERT_EQ(install_(FALSE, user), S_OK);
    EXPECT_FALSE(ClassesKeyExists(cls));
  }
  // A null command line registers as well. The keys are left in place here, and TearDown removes
  // them.
  ASSERT_EQ(install_(TRUE, nullptr), S_OK);
  expectRegistered("DllInstall without a command line");
}

TEST_F(MiscTest, AnswersFromTheInstallLocation) {
  CComPtr<IMisc> misc = Create();
  ASSERT_TRUE(misc);
  EXPECT_TRUE(Installed(misc));

  // The launcher removed: not installed, yet RunVocora still asks the system, which cannot start it.
  fs::rename(folder_ + "/Vocora", folder_ + "/Vocora.gone");
  // The registry record is unchanged here, so the answer must depend on the launcher file and not
  // on the record alone.
  EXPECT_FALSE(Installed(misc));
  EXPECT_EQ(Run(misc, L"/add mid=001"), E_FAIL);
  fs::rename(folder_ + "/Vocora.gone", folder_ + "/Vocora");

  // Program folders of 511 and 512 characters, each with a launcher: only the first fits the value's limit.
  auto longFolder = [&](size_t length) {
    std::string path = folder_ + "/" + std::to_string(length);
    // Adds folders of up to 200 characters, short enough for a file name, until the path has
    // exactly the wanted length. From 50 characters towards 511, two rounds of 201 (a slash and
    // 200 letters) give 251 and 452; the last adds a slash and min(200, 511 - 452 - 1) = 58
    // letters, which makes 511.
    while (path.size() < length)
      path += "/" + std::string(std::min<size_t>(200, length - path.size() - 1), 'x');
    fs::create_directories(path);
    fs::copy_file(folder_ + "/Vocora", path + "/Vocora");
    return win::Utf8ToWide(path);
  };
  std::wstring fits = longFolder(511), tooLong = longFolder(512);
  // The loop counted bytes while the limit counts wide characters. The two agree only for a plain
  // ASCII folder name, so the lengths are checked again after the conversion.
  ASSERT_EQ(fits.size(), 511u);
  ASSERT_EQ(tooLong.size(), 512u);
  // The longest path that must still be read. The launcher's own path is 7 characters longer, so
  // the limit applies to the location alone.
  SetPath(fits);
  EXPECT_TRUE(Installed(misc));
  struct Case {
    const char* what;
    std::wstring path;  // empty: no value at all
  } cases[] = {
      {"no Path", L""},
      {"a Path of 512 characters", tooLong},
      {"a Path of another folder", win::Utf8ToWide(folder_) + L"/missing"},
  };
  for (const Case& c : cases) {
    if (c.path.empty())
      RemovePath();
    else
      SetPath(c.path);
    // The same control object is asked each time, so it has to read the record anew on every call
    // and not remember an earlier answer.
    EXPECT_FALSE(Installed(misc)) << c.what;
    if (c.path.empty()) {
      EXPECT_EQ(Run(misc, L"/add"), E_FAIL) << c.what;
    }
  }
  // None of the failed calls above may have started the launcher. The file is checked directly,
  // since Recorded would wait its full time for a record that should not come.
  EXPECT_FALSE(fs::exists(record_));

  // The program folder written as the setup writes it, with a drive letter and backslashes.
  std::wstring windows = L"C:" + win::Utf8ToWide(folder_);
  // A folder "/tmp/a" is recorded as "C:\tmp\a" and must still lead to the same launcher.
  std::replace(windows.begin(), windows.end(), L'/', L'\\');
  SetPath(windows);
  EXPECT_TRUE(Installed(misc));
}

TEST_F(MiscTest, RunVocoraStartsTheLauncherInItsFolderWithTheCommandLine) {
  CComPtr<IMisc> misc = Create();
  ASSERT_TRUE(misc);
  // Quotes group words into one argument and are dropped. The $(id), the backticks and ;&| must
  // arrive unchanged, which shows that no shell interprets the line. An empty command line gives
  // no arguments at all, and the last case checks that text beyond ASCII reaches the launcher as
  // UTF-8.
  struct Case {
    const wchar_t* commandLine;
    std::string args;
  } cases[] = {
      {L"/add mid=001", "[/add]\n[mid=001]\n"},
      {L"", ""},
      {L"\"vocora://play?mid=2 3\" $(id) `id` ;&|", "[vocora://play?mid=2 3]\n[$(id)]\n[`id`]\n[;&|]\n"},
      {L"\x4F60\x597D", "[\xE4\xBD\xA0\xE5\xA5\xBD]\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(misc, c.commandLine), S_OK) << win::WideToUtf8(c.commandLine);
    // The fake launcher prints its working directory first, so this comparison covers the folder
    // as well as the arguments.
    EXPECT_EQ(Recorded(), folder_ + "\n" + c.args) << win::WideToUtf8(c.commandLine);
  }
  // A variant that holds no string starts nothing.
  EXPECT_EQ(misc->RunVocora(CComVariant(5)), E_INVALIDARG);
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(MiscTest, DispatchesByNameAndId) {
  CComPtr<IMisc> misc = Create();
  ASSERT_TRUE(misc);
  CComQIPtr<IDispatch> dispatch(misc);
  ASSERT_TRUE(dispatch);
  // The lower-case spelling must find id 4 too, since names are matched without regard to case.
  struct Name {
    const wchar_t* name;
    DISPID id;
    HRESULT hr;
  } names[] = {{L"RunVocora", 3, S_OK}, {L"isvocorainstall", 4, S_OK}, {L"Launch", DISPID_UNKNOWN, DISP_E_UNKNOWNNAME}};
  for (const Name& n : names) {
    LPOLESTR text = const_cast<LPOLESTR>(n.name);
    // Starts at 0, which no case expects, so for the unknown name the call itself has to write
    // DISPID_UNKNOWN.
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), n.hr) << win::WideToUtf8(n.name);
    EXPECT_EQ(id, n.id) << win::WideToUtf8(n.name);
  }

  // Id 4 has to answer both as a method call and as a property read, with the result as a boolean
  // variant.
  for (WORD flags : {WORD(DISPATCH_METHOD), WORD(DISPATCH_PROPERTYGET)}) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    CComVariant result;
    EXPECT_EQ(dispatch->Invoke(4, IID_NULL, 0, flags, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  }
  // Id 3 takes exactly one argument; with none it must fail with a parameter-count error. Id 5 is
  // one past the last known id.
  CComVariant arg(L"/exit");
  DISPPARAMS one = {&arg, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Recorded(), folder_ + "\n[/exit]\n");
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(dispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(MiscTest, DeclaresItselfSafeForScriptingOnly) {
  CComPtr<IMisc> misc = Create();
  CComQIPtr<IObjectSafety> safety(misc);
  ASSERT_TRUE(safety);
  DWORD supported = 0, enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, DWORD(INTERFACESAFE_FOR_UNTRUSTED_CALLER));
  EXPECT_EQ(enabled, 0u);
  // The first flag is the mask of options to change and the second their new values. Reading the
  // options again below shows that the object keeps the setting.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, DWORD(INTERFACESAFE_FOR_UNTRUSTED_CALLER));
  // Not safe for initialisation from untrusted data.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                              INTERFACESAFE_FOR_UNTRUSTED_DATA),
            E_FAIL);
  // supported and enabled still hold values from the call before, so the zero checked next must
  // have been written by this failing call.
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
}

// An outer object that counts the references its inner object hands it.
struct Outer : IUnknown {
  // Grants no interface, so SetSite and aggregation have to work with the plain IUnknown pointer
  // they are given.
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  // Starts at 1 for the test's own reference. Release never deletes, because the tests keep these
  // objects on the stack.
  ULONG refs = 1;
};

TEST_F(MiscTest, SitesEventsAggregationAndUnloading) {
  CComPtr<IMisc> misc = Create();
  // The control just created counts as a live object and keeps the module from being unloaded.
  EXPECT_EQ(canUnload_(), S_FALSE);

  CComQIPtr<IObjectWithSite> withSite(misc);
  ASSERT_TRUE(withSite);
  CComPtr<IUnknown> site;
  // Before SetSite there is no site to hand out, which is a failure and not a null pointer with
  // S_OK.
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, reinterpret_cast<void**>(&site)), E_FAIL);
  Outer host;
  EXPECT_EQ(withSite->SetSite(&host), S_OK);
  // The control holds one reference of its own while the site is set, and gives it back when the
  // site is cleared with null.
  EXPECT_EQ(host.refs, 2u);
  EXPECT_EQ(withSite->SetSite(nullptr), S_OK);
  EXPECT_EQ(host.refs, 1u);

  CComQIPtr<IConnectionPointContainer> container(misc);
  ASSERT_TRUE(container);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IMiscEvents, &point), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IMiscEvents);
  CComPtr<IConnectionPoint> other;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &other), CONNECT_E_NOCONNECTION);
  point.Release();

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Misc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  Outer outer;
  CComPtr<IMisc> refused;
  // An aggregated object may be created only through IUnknown, because the outer object needs the
  // inner one's own IUnknown to control its lifetime. Any other interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IMisc, reinterpret_cast<void**>(&refused)), CLASS_E_NOAGGREGATION);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // Raw pointers keep the reference counting visible. Releasing aggregated lowers the outer's
  // count; only inner's Release gives up the object itself, so it comes last.
  IMisc* aggregated = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IMisc, reinterpret_cast<void**>(&aggregated)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer's
  EXPECT_TRUE(Installed(aggregated));
  aggregated->Release();
  EXPECT_EQ(outer.refs, 1u);
  inner->Release();

  // Each of these pointers can keep the control alive, so all must be released before the module
  // reports that it can go; point was released further up.
  misc.Release();
  withSite.Release();
  container.Release();
  // The factory is still held here, so a class factory does not count as a live object. Only
  // LockServer makes it keep the module loaded.
  EXPECT_EQ(canUnload_(), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload_(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnload_(), S_OK);
}

}  // namespace
