#include <gtest/gtest.h>

#include <CantixCommon/AlbumPicPath.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CUseGDIPlus.h>
#include <CantixCommon/ResourceModule.h>
#include <win/file.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AlbumPicture, WrittenFromTheResourceWhenMissing) {
  EXPECT_TRUE(melodex::GetAlbumPicPath(4).IsEmpty());
  EXPECT_TRUE(melodex::GetAlbumPicPath(-1).IsEmpty());
  std::wstring root = CCachePathMgr::Instance().GetCachePath();
  ASSERT_FALSE(root.empty());
  fs::path folder = fs::path(win::ToNativePath(root)) / "MelodexPicture";
  // The folder is not made here.
  fs::remove_all(folder);
  EXPECT_TRUE(melodex::GetAlbumPicPath(0).IsEmpty());
  fs::create_directories(folder);
  CStringW path = melodex::GetAlbumPicPath(0);
  ASSERT_FALSE(path.IsEmpty());
  EXPECT_EQ(fs::path(win::ToNativePath(path.GetString())), folder / "Albumdefault.png");
  int size = 0;
  const void* resource = melodex::DllGetResData(1625, &size, L"PNG");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(ReadBytes(folder / "Albumdefault.png"), std::string(static_cast<const char*>(resource), size));
  // An existing file is handed back as it is.
  std::ofstream(folder / "AlbumReflection2.png") << "mine";
  EXPECT_FALSE(melodex::GetAlbumPicPath(3).IsEmpty());
  EXPECT_EQ(ReadBytes(folder / "AlbumReflection2.png"), "mine");
}

TEST(AlbumPicture, LoadFromResource) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  HMODULE module = melodex::GetResourceHandle();
  ASSERT_NE(module, nullptr);
  Gdiplus::Bitmap* bitmap = nullptr;
  ASSERT_EQ(CUseGDIPlus::LoadFromResource(module, 1626, L"png", &bitmap), 1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetWidth(), 1u);
  EXPECT_EQ(bitmap->GetHeight(), 1u);
  delete bitmap;
  EXPECT_EQ(CUseGDIPlus::LoadFromResource(module, 9999, L"PNG", &bitmap), 0);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(CUseGDIPlus::LoadFromResource(module, 1111, L"STRING", &bitmap), 0);  // not a picture
  EXPECT_EQ(CUseGDIPlus::LoadFromResource(module, 1625, RT_BITMAP, &bitmap), 0);
  EXPECT_EQ(CUseGDIPlus::LoadFromResource(nullptr, 1625, L"PNG", &bitmap), 0);
  Gdiplus::GdiplusShutdown(token);
}

}  // namespace
