/*
 * Looks up catalogue entries, loads their pictures on demand and passes them on to be composed
 * with the head. An index goes through Item, then LoadForSize picks the file by the head's width
 * and keeps the result in the entry, so later calls reuse it until ClearCatalogue deletes it.
 * Frames and animated heads share this path and differ in suffixes and in the compose step. The
 * remaining functions build file paths and manage the temporary folder for generated GIFs.
 */
#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"

#include <win/text.h>
#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/AnimatedHeadGif.h"
#include "CustomHead/HeadImageEditor/xImageUtil.h"
#include "CustomHead/xNVFile.h"

namespace {

constexpr wchar_t kTempFolder[] = L"UserSysWinTemp:\\DynamicHead";

// Small picture below 151 pixels (or when the large one is already there), else the large one with the small
// one in its place when the large file cannot be read.
int LoadForSize(DecorationItem& item, const CNVStringW& folder, const wchar_t* smallSuffix,
                const wchar_t* largeSuffix, const CxImage* picture) {
  const std::wstring base = std::wstring(folder.GetString()) + item.strStem;
  if (picture->GetWidth() < 151 || item.pLarge) {
    if (!item.pSmall && !LoadCataloguePicture(&item.pSmall, (base + smallSuffix).c_str()))
      return 0;
    return 1;
  }
  // The large picture is null here, as the branch above takes every entry that has one, so this
  // load cannot overwrite a picture still in use. A failed load leaves it null, and the next head
  // of 151 pixels or more tries the file again.
  if (LoadCataloguePicture(&item.pLarge, (base + largeSuffix).c_str()))
    return 1;
  if (!item.pSmall && !LoadCataloguePicture(&item.pSmall, (base + smallSuffix).c_str()))
    return 0;
  return 1;
}

}  // namespace

DecorationItem* CDecorationCatalogue::Item(int index) {
  // The count is a public field kept apart from the vector, so both limits are tested. The
  // returned pointer refers into the vector and is invalid once the entries are cleared or the
  // vector reallocates.
  if (index < 0 || index >= m_nCount || static_cast<size_t>(index) >= m_items.size())
    return nullptr;
  return &m_items[static_cast<size_t>(index)];
}

void CDecorationCatalogue::ClearCatalogue() {
  // Entries do not delete their pictures, so this must happen before the vector is emptied.
  // Nulling the strings afterwards lets the destructor run this again after an explicit call.
  for (DecorationItem& item : m_items) {
    delete item.pSmall;
    delete item.pLarge;
    item.pSmall = item.pLarge = nullptr;
  }
  m_items.clear();
  m_nCount = 0;
  m_strFolder.Empty();
  SysFreeString(m_bstr1);
  SysFreeString(m_bstr2);
  m_bstr1 = m_bstr2 = nullptr;
}

CDecorationCatalogue* GetFrameCatalogue() {
  static CDecorationCatalogue catalogue;
  return &catalogue;
}

CDecorationCatalogue* GetDynamicHeadCatalogue() {
  static CDecorationCatalogue catalogue;
  return &catalogue;
}

int LoadCataloguePicture(CxImage** field, const wchar_t* path) {
  if (!field)
    return 0;
  // The old value of the field is overwritten without being deleted, so callers pass an empty
  // field, as LoadForSize does. On success the catalogue entry holding the field owns the picture.
  CxNVFile file(path, 32);
  auto* picture = new CxImage(&file, CXIMAGE_FORMAT_UNKNOWN);
  if (!picture->IsValid()) {
    delete picture;
    *field = nullptr;
    return 0;
  }
  *field = picture;
  return 1;
}

int ApplyFrameDecoration(int index, CDecorationCatalogue* catalogue, CxImage* picture) {
  DecorationItem* item = catalogue ? catalogue->Item(index) : nullptr;
  if (!item || !picture || !picture->IsValid())
    return 0;
  if (!LoadForSize(*item, catalogue->m_strFolder, L".png", L"_600.png", picture))
    return 0;
  ComposeDecoration(picture, *item);
  return 1;
}

int LoadDynamicHeadStill(int index, CDecorationCatalogue* catalogue, CxImage* picture) {
  DecorationItem* item = catalogue ? catalogue->Item(index) : nullptr;
  if (!item || !picture || !picture->IsValid())
    return 0;
  // The head picture only supplies its width for choosing the file; its pixels are not touched
  // here.
  return LoadForSize(*item, catalogue->m_strFolder, L".gif", L"_500.gif", picture);
}

int ApplyDynamicHead(CxImage* picture, int index, CDecorationCatalogue* catalogue) {
  // Tested before the catalogue, so choosing no animated head succeeds even with a null catalogue.
  if (index == -1)
    return 1;
  if (!catalogue || index < -1 || index >= catalogue->m_nCount)
    return 0;
  if (!LoadDynamicHeadStill(index, catalogue, picture))
    return 0;
  ComposeAnimatedHeadStill(picture, *catalogue->Item(index));
  return 1;
}

int BuildDynamicHeadGif(CxImage* picture, CDecorationCatalogue* catalogue, int index, CNVStringW& outPath) {
  if (!picture || !picture->IsValid())
    return 0;
  if (LoadDynamicHeadStill(index, catalogue, picture))
    return MakeAnimatedHeadGif(picture, *catalogue->Item(index), index, outPath);
  // A null catalogue or bad index also ends up here, because the still then fails to load; the
  // empty entry carries no pictures.
  return MakeAnimatedHeadGif(picture, DecorationItem(), -1, outPath);
}

CNVStringW GetDynamicHeadGifPath(int index, CDecorationCatalogue* catalogue) {
  DecorationItem* item = catalogue ? catalogue->Item(index) : nullptr;
  if (!item)
    return CNVStringW();
  return CNVStringW((std::wstring(catalogue->m_strFolder.GetString()) + item->strStem + L".gif").c_str());
}

CNVStringW GetDynamicHeadLargeGifPath(int index, CDecorationCatalogue* catalogue) {
  DecorationItem* item = catalogue ? catalogue->Item(index) : nullptr;
  if (!item)
    return CNVStringW();
  return CNVStringW((std::wstring(catalogue->m_strFolder.GetString()) + item->strStem + L"_500.gif").c_str());
}

CNVStringW GetDynamicHeadTempFolder() {
  return FS::ConvertToPureFile(kTempFolder);
}

CNVStringW NewDynamicHeadGifPath() {
  // Without the temporary storage there is no folder: a bare name would land in the current folder.
  const CNVStringW folder = GetDynamicHeadTempFolder();
  if (folder.IsEmpty() || folder.GetString()[0] != L'/')
    return CNVStringW();
  GUID guid{};
  CoCreateGuid(&guid);
  // The braced GUID text takes 38 characters and a terminator, so 64 is ample.
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  const std::wstring name = std::wstring(text) + L".gif";
  // A disk path: the separator is the disk's.
  return CNVStringW(win::FormatW(L"%s/%s", folder.GetString(), name.c_str()).c_str());
}

void DeleteDynamicHeadTempFolder() {
  FS::DeleteDirectory(kTempFolder);
}
