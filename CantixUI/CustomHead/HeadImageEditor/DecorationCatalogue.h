#pragma once
// The two process-wide decoration catalogues: frames (drawn around the head) and animated heads (a GIF the head
// is placed into), their lazily loaded pictures, file names and the animated heads' temporary folder. Nothing
// in the product fills a catalogue yet: both stay empty, and every decoration step then finds no entry. UI
// thread only; the catalogues are made on first use and cleared at process exit.
#include <Common/NVString.h>
#include <win/com.h>

#include <vector>

#include "CustomHead/HeadImageEditor/DecorationItem.h"

class CxImage;

class CDecorationCatalogue {
 public:
  CDecorationCatalogue() = default;
  ~CDecorationCatalogue() { ClearCatalogue(); }
  CDecorationCatalogue(const CDecorationCatalogue&) = delete;
  CDecorationCatalogue& operator=(const CDecorationCatalogue&) = delete;

  // The entry at `index`, null outside 0 .. count - 1.
  DecorationItem* Item(int index);
  // Deletes every entry's pictures and the entries; count 0, folder and strings released.
  void ClearCatalogue();

  IUnknown* m_pListSink = nullptr;  // the picker's sink while it shows the list (not owned)
  DWORD m_dwReserved1 = 0;
  int m_nCount = 0;
  CNVStringW m_strFolder;  // ends with a separator: names are appended to it
  DWORD m_dwEmptyFlag = 0;
  DWORD m_dwReserved2 = 0;
  BSTR m_bstr1 = nullptr;
  BSTR m_bstr2 = nullptr;
  std::vector<DecorationItem> m_items;
};

CDecorationCatalogue* GetFrameCatalogue();
CDecorationCatalogue* GetDynamicHeadCatalogue();

// Reads a picture (format detected; a GIF gives its first frame) into a new picture stored in *field. 0 and a
// null field when it cannot be read.
int LoadCataloguePicture(CxImage** field, const wchar_t* path);
// Loads the entry's frame picture for the head's size and composes it onto the picture. 1/0.
int ApplyFrameDecoration(int index, CDecorationCatalogue* catalogue, CxImage* picture);
// Loads the still (first frame) of the animated head for the picture's size. 1 when it is there.
int LoadDynamicHeadStill(int index, CDecorationCatalogue* catalogue, CxImage* picture);
// -1: no animated head (1, nothing changes); otherwise the head placed into the still. 0 for a bad index.
int ApplyDynamicHead(CxImage* picture, int index, CDecorationCatalogue* catalogue);
// The animated GIF of the head (the head alone when the entry cannot be loaded); 0 for an invalid picture.
int BuildDynamicHeadGif(CxImage* picture, CDecorationCatalogue* catalogue, int index, CNVStringW& outPath);
// folder + stem + ".gif" / "_500.gif"; empty outside the list.
CNVStringW GetDynamicHeadGifPath(int index, CDecorationCatalogue* catalogue);
CNVStringW GetDynamicHeadLargeGifPath(int index, CDecorationCatalogue* catalogue);
// The disk folder behind "UserSysWinTemp:\DynamicHead", a new "{GUID}.gif" path in it (empty while the storage
// is not mounted), and its removal.
CNVStringW GetDynamicHeadTempFolder();
CNVStringW NewDynamicHeadGifPath();
void DeleteDynamicHeadTempFolder();
