#pragma once
// Skins: the process-wide theme manager, the default provider (the skin embedded as "SKINXML" or a skin file
// on disk, its named entries, the picture cache) and the appliers that give an entry's pictures to the control
// of that name by the entry's skin class. UI thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumo/LMControl.h"
#include "lumo/LMDrawing.h"
#include "lumo/LMSkinFile.h"

namespace lumo {

using SkinAttributeSet = std::map<std::wstring, std::wstring>;

struct SkinControlEntry {
  std::wstring name;
  std::wstring skinClass;
  std::vector<SkinAttributeSet> attributeSets;
};

class CThemeProviderDefault;
extern CThemeProviderDefault* g_pCurrentThemeProvider;

struct LMMenuSelectImages {
  LMImage* images[3] = {};
  int bSet = 0;
};
struct LMMenuFrameImages {
  LMImage* images[12] = {};
  int bSet = 0;
};
struct LMMenuCheckImages {
  LMImage* images[2] = {};
  int bSet = 0;
};
extern LMMenuSelectImages g_MenuSelectImages;
extern LMMenuFrameImages g_MenuFrameImages;
extern LMMenuCheckImages g_MenuCheckImages;

// An applier gives the entry's pictures to the control; the table maps skin classes to appliers.
using SkinApplier = void (*)(CThemeProviderDefault* pProvider, CLMControl* pControl, const SkinControlEntry& entry);

// The picture of an attribute of the set, through the current provider; null when absent or empty.
LMImage* FindAttributeImage(const wchar_t* pszName, const SkinAttributeSet* pSet);

void ReadButtonImages(const SkinAttributeSet* pSet, LMImage* images[5], int margins[4]);
void ReadSliceButtonImages(const SkinAttributeSet* pSet, LMImage* images[15]);
void ReadDoubleStatusImages(const SkinAttributeSet* pSet, LMImage* images[8]);
void ReadFrameBorderImages(const SkinAttributeSet* pSet, LMImage* images[8]);

// The factory: a creator makes a new control of a skin class with the class's own settings.
using ControlCreator = CLMControl* (*)();
CLMControl* NewPictureBox();
CLMControl* NewButton();
CLMControl* NewDoubleStatusBtn();

class CThemeManager {
 public:
  static CThemeManager& Instance();
  virtual ~CThemeManager() = default;
  IThemeProvider* GetProvider() const { return m_pProvider; }
  // The manager never frees the provider.
  void SetProvider(IThemeProvider* pProvider) { m_pProvider = pProvider; }

 private:
  CThemeManager() = default;
  IThemeProvider* m_pProvider = nullptr;
};

class CThemeProviderDefault : public IThemeProvider {
 public:
  CThemeProviderDefault();
  ~CThemeProviderDefault() override;
  int LoadSkinResource(UINT nResourceId) override;
  int LoadSkinFile(const wchar_t* pszFolder, const wchar_t* pszFile) override;
  int ApplyToControl(CLMControl* pControl) override;
  CLMControl* CreateControl(const wchar_t* pszName, const wchar_t* pszClass) override;
  CLMControl* CreateNamedControl(const wchar_t* pszName) override;
  LMImage* GetNamedImage(const wchar_t* pszName) override;
  LMImage* GetImage(UINT nId) override;

  int ParseSkin(const SkinXmlDocument& document);
  void PreloadEntryImages(const SkinControlEntry& entry);
  // Resource mode: a cached key, else a plain decimal key as a resource id. File mode: a path under the skin
  // folder (no absolute value, no "..", no NUL), loaded once and cached.
  LMImage* GetImageByKey(const std::wstring& key);

  const std::map<std::wstring, SkinControlEntry>& Entries() const { return m_entries; }
  bool IsCached(const std::wstring& key) const { return m_images.count(key) != 0; }
  size_t CachedImageCount() const { return m_images.size(); }
  ARGB FrameBackgroundColor() const { return m_frameBackground; }

 private:
  ARGB m_frameBackground = 0xFFE6F4FF;
  std::wstring m_folder;
  std::wstring m_file;
  int m_bResourceMode = 0;
  std::map<std::wstring, std::unique_ptr<LMImage>> m_images;
  std::map<std::wstring, SkinControlEntry> m_entries;
};

}  // namespace lumo
