// The program's own resource table (exported by this test program) through FindResourceW and LoadIconW.
#include <gtest/gtest.h>
#include <win/module.h>
#include <win/resource.h>

#include <cstring>
#include <string>

#include <testing/IconBytes.h>

namespace {

// Seven characters and a terminator, so sizeof is 8 and the table's size of sizeof - 1 is 7.
const unsigned char kSkin[] = "<Skin/>";
// The function-local static is built on the first call and then lives until the program ends, so
// the data pointer that the ICO row keeps stays valid.
const std::vector<BYTE>& IconBytes() {
  static std::vector<BYTE> b = icontest::IcoFile({icontest::Part{16, 16, 24, {}}});
  return b;
}

}  // namespace

struct VocoraResourceEntry {
  int id;
  const char* type;
  const unsigned char* data;
  unsigned size;
};

// C linkage keeps the symbol's name unmangled. The count written must match the number of rows,
// and the static table outlives the call.
extern "C" __attribute__((visibility("default"))) const VocoraResourceEntry* vocora_resources(unsigned* count) {
  // The PNG row reuses the first 3 bytes of the skin text, so both rows can be compared with
  // kSkin.
  static const VocoraResourceEntry table[] = {
      {102, "SKINXML", kSkin, sizeof kSkin - 1},
      {7, "PNG", kSkin, 3},
      {5, "ICO", IconBytes().data(), unsigned(IconBytes().size())},
  };
  *count = 3;
  return table;
}

namespace {

TEST(ResourceTable, FindsTheProgramsResourcesByIdAndTypeName) {
  HMODULE self = GetModuleHandleW(nullptr);
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    bool found;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {MAKEINTRESOURCEW(102), L"SKINXML", true, 7, 0},
      {MAKEINTRESOURCEW(102), L"skinxml", true, 7, 0},
      {L"#102", L"SKINXML", true, 7, 0},
      {MAKEINTRESOURCEW(7), L"PNG", true, 3, 0},
      {MAKEINTRESOURCEW(103), L"SKINXML", false, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(102), L"BMP", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& k : cases) {
    // Clearing the error first keeps a value left by an earlier row from passing the check below.
    SetLastError(0);
    HRSRC r = FindResourceW(self, k.name, k.type);
    EXPECT_EQ(r != nullptr, k.found);
    if (!k.found) {
      EXPECT_EQ(GetLastError(), k.error);
      continue;
    }
    EXPECT_EQ(SizeofResource(self, r), k.size);
    const void* bytes = LockResource(LoadResource(self, r));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(memcmp(bytes, kSkin, k.size), 0);
  }
  // A null module means the program itself, so both lookups must give the same handle.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(102), L"SKINXML"), FindResourceW(self, MAKEINTRESOURCEW(102), L"SKINXML"));
}

TEST(ResourceTable, IconResources) {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(5));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  // GetIconInfo makes new bitmaps that the caller owns, so they are deleted apart from the icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(6)), nullptr);
}

}  // namespace
