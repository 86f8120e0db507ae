// Outside skin text: as an embedded skin (byte-order mark, parse, entries, then applying and creating every
// entry) and as a skin file through the one-time GB2312 conversion, in a private folder of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include <lumo/LMControl.h>
#include <lumo/LMSkinFile.h>
#include <lumo/LMTheme.h>
#include <win/gdi.h>
#include <win/text.h>

namespace {

// Never destroyed: the clean-up at exit still reads it.
std::string& Folder() {
  static std::string* folder = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumo_skinXXXXXX";
    if (!mkdtemp(tmpl.data()))
      return new std::string();
    atexit([] {
      unlink((Folder() + "/skin.xml").c_str());
      rmdir(Folder().c_str());
    });
    return new std::string(tmpl);
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&t, &in, nullptr);
    return t;
  }();
  (void)token;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find('\0') == std::string::npos) {
    lumo::CThemeProviderDefault provider;
    provider.LoadSkinResource(102);  // resource mode; the fuzz program has no resources
    lumo::SkinXmlDocument document;
    if (lumo::ParseSkinText(&document, text.c_str())) {
      provider.ParseSkin(document);
      for (const auto& [name, entry] : provider.Entries()) {
        lumo::CLMControl control;
        size_t n = name.size() < 63 ? name.size() : 63;
        std::wmemcpy(control.m_szName, name.data(), n);
        control.m_szName[n] = L'\0';
        provider.ApplyToControl(&control);
        delete provider.CreateNamedControl(name.c_str());
      }
    }
  }
  if (!Folder().empty()) {
    std::string path = Folder() + "/skin.xml";
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(data, 1, size, f);
      fclose(f);
      lumo::SkinXmlDocument document;
      ConvertSkinFileEncoding(&document, win::Utf8ToWide(path).c_str());
    }
  }
  return 0;
}
