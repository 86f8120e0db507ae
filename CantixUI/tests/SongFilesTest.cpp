// The lyric and note files a song task writes from the contents of the song information: what is written, and
// what is never written (an existing file, a note of one byte or none, data that does not inflate or inflates past
// its bound).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <DownloadSongs/CDownloadSongTask.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CreateDirectoryTree.h>
#include <win/file.h>

#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

CStringW Base64(const std::string& bytes) {
  return CStringW(
      melodex::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())).c_str());
}

std::string Zlib(const std::string& bytes) {
  uLongf length = compressBound(uLong(bytes.size()));
  std::string out(length, '\0');
  EXPECT_EQ(melodex::Compress2Common(reinterpret_cast<Bytef*>(out.data()), &length,
                                     reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9),
            Z_OK);
  out.resize(length);
  return out;
}

class SongFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogIn(DemoUser(1));
    task_ = std::make_unique<CDownloadSongTask>(nullptr);
    task_->m_strMid = L"filesMid1";
    task_->CreateTaskPath();
    DeleteFilesInTree(task_->GetTaskPath());
  }
  // Writes the files of a song information with these contents.
  void Handle(const CStringW& zrc, const CStringW& roma, const CStringW& note) {
    auto info = std::make_unique<ProtocolSongInfo>();
    info->strContentZrc = zrc;
    info->strContentRoma = roma;
    info->strContentNote = note;
    info->strContentLrc = Base64("[00:01.00]plain");
    task_->SetSongInfo(std::move(info));
    EXPECT_EQ(task_->HandleNoteZrc(), S_OK);
  }
  std::string Read(const CStringW& path) { return ReadFile(win::ToNativePath(path.GetString())); }
  bool Exists(const CStringW& path) { return melodex::PathFileExistsW(path) != FALSE; }

  std::unique_ptr<CDownloadSongTask> task_;
};

TEST_F(SongFilesTest, LyricsAreTheBytesTheirHexSpellsBehindAnOffsetLine) {
  Handle(Base64("414243"), Base64(std::string("6162\0" "6364", 9)), CStringW());
  EXPECT_EQ(Read(task_->m_strZrcPathName), "[offset:0]\nABC");
  // Up to the first zero byte only.
  EXPECT_EQ(Read(task_->m_strRomaZrcPathName), "[offset:0]\nab");
  EXPECT_FALSE(Exists(task_->m_strLrcPathName));
  EXPECT_FALSE(Exists(task_->m_strNotePathName));
}

TEST_F(SongFilesTest, AFileInTheCacheIsNeverReplaced) {
  CreateDirectoryTree(task_->GetTaskPath());
  std::ofstream(win::ToNativePath(task_->m_strZrcPathName.GetString())) << "kept";
  std::ofstream(win::ToNativePath(task_->m_strNotePathName.GetString())) << "kept note";
  Handle(Base64("414243"), CStringW(), Base64(Zlib("VOCORA-NOTE 1\n2000 700 60\n")));
  EXPECT_EQ(Read(task_->m_strZrcPathName), "kept");
  EXPECT_EQ(Read(task_->m_strNotePathName), "kept note");
}

TEST_F(SongFilesTest, TheNoteIsInflatedAndWritten) {
  const std::string note = "VOCORA-NOTE 1\n2000 700 60\n2800 700 62\n";
  Handle(CStringW(), CStringW(), Base64(Zlib(note)));
  EXPECT_EQ(Read(task_->m_strNotePathName), note);
  // Nothing but the files themselves is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(win::ToNativePath(task_->GetTaskPath().GetString())))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

struct NoteCase {
  const char* name;
  std::string content;  // the Base64 content's bytes
};

TEST_F(SongFilesTest, ANoteOfOneByteOrNoneOrThatDoesNotInflateWithinItsBoundIsNotWritten) {
  const NoteCase cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"not zlib", "this is not zlib data"},
      // Inflates to more than 100 times its size.
      {"too large", Zlib(std::string(4u << 20, '\0'))},
      {"cut short", Zlib(std::string(1000, 'n')).substr(0, 12)},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFilesInTree(task_->GetTaskPath());
    Handle(CStringW(), CStringW(), c.content.empty() ? CStringW() : Base64(c.content));
    EXPECT_FALSE(Exists(task_->m_strNotePathName));
  }
  // Base64 of one byte: its text is longer than one character, its bytes are not.
  Handle(CStringW(), CStringW(), L"eA==");
  EXPECT_FALSE(Exists(task_->m_strNotePathName));
  Handle(L"NA==", CStringW(), CStringW());  // a lyric of one byte as well
  EXPECT_FALSE(Exists(task_->m_strZrcPathName));
}

}  // namespace
}  // namespace songroad_test
