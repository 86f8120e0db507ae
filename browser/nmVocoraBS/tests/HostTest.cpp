// The host as the browser drives it: frames over its pipes, the launcher control registered for this user and a
// fake launcher in the recorded program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <testing/TestHome.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/text.h>

#include "tests/HostProcess.h"

namespace {

namespace fs = std::filesystem;
using nmtest::HostProcess;

// The line feed at the end belongs to the framed text and counts in its length. The closing type
// is 0 whatever the request carried: cases below send 7 and "x" and still expect this text.
const std::string kConnectReply =
    "{\"param\":{\"cmd\":\"connect_result\",\"param\":{\"message\":\"connect succ\",\"result\":0}},\"type\":0}\n";
const std::string kConnect = R"({"type":0,"param":{"cmd":"connect"}})";

// Joins the expected text by hand without escaping, so cmd and message must need no JSON escapes.
// The type is fixed at 1, which is why the connect reply has its own constant.
std::string Reply(const std::string& cmd, int result, const std::string& message) {
  return "{\"param\":{\"cmd\":\"" + cmd + "_result\",\"param\":{\"message\":\"" + message +
         "\",\"result\":" + std::to_string(result) + "}},\"type\":1}\n";
}

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is loaded into the test process itself, so a test can register and unregister the
    // control between two requests to a running host.
    module_ = LoadLibraryW(win::Utf8ToWide(vocora::testing::ProgramDir() + "/VocoraBS.so").c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    folder_ = vocora::testing::MakeTempDir("Vocora");
    record_ = folder_ + "/record.txt";
    std::string launcher = folder_ + "/Vocora";
    // The script writes its working folder and then each argument in brackets on a line of its
    // own, so argument boundaries stay visible. It writes to a .part file and renames it, so
    // whoever sees record.txt sees all of it.
    std::ofstream(launcher) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"" << record_
                            << ".part\"\nmv \"" << record_ << ".part\" \"" << record_ << "\"\n";
    // The temporary stream above is already closed here, so the script is complete; a newly
    // created file has no execute permission until this call.
    chmod(launcher.c_str(), 0755);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring path = win::Utf8ToWide(folder_);
    // The size is in bytes and includes the terminating null: a path of 6 characters is stored as
    // 7 * sizeof(wchar_t) bytes.
    RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora");
    // TearDown also runs when an assertion in SetUp failed, so the module may be null here.
    if (module_) {
      Call("DllUnregisterServer");
      FreeLibrary(module_);
    }
  }
  // Suits only exports that take no arguments and return an HRESULT. A name the module does not
  // export gives E_FAIL.
  HRESULT Call(const char* name) {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, name));
    return fn ? fn() : E_FAIL;
  }
  std::string Recorded() {
    // The reply can arrive before the launcher has written its record, so this polls for up to
    // 1000 * 10 ms = 10 s.
    for (int i = 0; i < 1000 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = ReadText(record_);
    // Removing the record makes the next call wait for a new launch, and lets a later exists check
    // mean "nothing was started since". After a timeout there is nothing to remove and the result
    // is empty.
    fs::remove(record_);
    return text;
  }

  HMODULE module_ = nullptr;
  std::string folder_, record_;
};

// One host serves the whole test while the launcher and the registration change around it, so each
// answer must reflect the state at the time of its request.
TEST_F(HostTest, AnswersEachCommandExactly) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {kConnect, kConnectReply},
      {R"({"type":7,"param":{"cmd":"connect"}})", kConnectReply},
      {R"({"type":"x","param":{"cmd":"connect","param":{"message":"ignored"}}})", kConnectReply},
      {R"({"param":{"cmd":"connect"}} // a comment after the value)", kConnectReply},
      {R"({"type":1,"param":{"cmd":"IsVocoraInstall"}})", Reply("IsVocoraInstall", 0, "1")},
      {R"({"type":1,"param":{"cmd":"RunVocora"}})", Reply("RunVocora", 1, "RunVocora failed")},
      {R"({"type":1,"param":{"cmd":"RunVocora","param":{}}})", Reply("RunVocora", 1, "RunVocora failed")},
      {R"({"type":1,"param":{"cmd":"RunVocora","param":{"message":5}}})", Reply("RunVocora", 1, "RunVocora failed")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host.SendFrame(c.request));
    uint32_t length = 0;
    EXPECT_EQ(host.ReadFrame(&length), c.reply) << c.request;
    EXPECT_EQ(length, c.reply.size()) << c.request;
  }
  EXPECT_FALSE(fs::exists(record_));  // no RunVocora above carried a message

  ASSERT_TRUE(host.SendFrame(R"({"type":1,"param":{"cmd":"RunVocora","param":{"message":"/add mid=001"}}})"));
  EXPECT_EQ(host.ReadFrame(), Reply("RunVocora", 0, "RunVocora succ"));
  // The first line is the launcher's working folder, the recorded program folder; the message was
  // split at its space into two arguments.
  EXPECT_EQ(Recorded(), folder_ + "\n[/add]\n[mid=001]\n");
  ASSERT_TRUE(host.SendFrame(R"({"param":{"cmd":"RunVocora","param":{"message":"\"a b\" $(id);\u4f60"}}})"));
  EXPECT_EQ(host.ReadFrame(), Reply("RunVocora", 0, "RunVocora succ"));
  EXPECT_EQ(Recorded(), folder_ + "\n[a b]\n[$(id);\xE4\xBD\xA0]\n");

  // The launcher gone: not installed; the control still answers.
  fs::rename(folder_ + "/Vocora", folder_ + "/Vocora.gone");
  ASSERT_TRUE(host.SendFrame(R"({"param":{"cmd":"IsVocoraInstall"}})"));
  // The result stays 0 because the question itself was answered; the "0" in the message is the
  // answer.
  EXPECT_EQ(host.ReadFrame(), Reply("IsVocoraInstall", 0, "0"));
  ASSERT_TRUE(host.SendFrame(R"({"param":{"cmd":"RunVocora","param":{"message":"/add"}}})"));
  EXPECT_EQ(host.ReadFrame(), Reply("RunVocora", 1, "RunVocora failed"));

  // The control unregistered: both commands that need it fail.
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  // The launcher is put back first, so the failures below can only come from the missing
  // registration.
  fs::rename(folder_ + "/Vocora.gone", folder_ + "/Vocora");
  ASSERT_TRUE(host.SendFrame(R"({"param":{"cmd":"IsVocoraInstall"}})"));
  EXPECT_EQ(host.ReadFrame(), Reply("IsVocoraInstall", 1, "IsVocoraInstall failed"));
  ASSERT_TRUE(host.SendFrame(R"({"param":{"cmd":"RunVocora","param":{"message":"/add"}}})"));
  EXPECT_EQ(host.ReadFrame(), Reply("RunVocora", 1, "RunVocora failed"));
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.RestOfOutput(), "");
  EXPECT_EQ(host.Errors(), "");
  // Recorded removed the last record, so a file here would mean that one of the failed RunVocora
  // requests had started the launcher after all.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(HostTest, IgnoresRequestsItCannotAnswerAndReadsTheNext) {
  struct Case {
    const char* what;
    std::string frame;
  } cases[] = {
      {"bad JSON", nmtest::Frame("{\"param\":")},
      {"nesting deeper than the reader goes", nmtest::Frame(std::string(5000, '[') + std::string(5000, ']'))},
      {"a numeric cmd", nmtest::Frame(R"({"param":{"cmd":5}})")},
      {"no param", nmtest::Frame(R"({"type":0})")},
      {"param of another type", nmtest::Frame(R"({"param":"connect"})")},
      {"a root that is no object", nmtest::Frame(R"(["connect"])")},
      {"an unknown command", nmtest::Frame(R"({"param":{"cmd":"Uninstall"}})")},
      {"a NUL before the text", nmtest::Frame(std::string("\0", 1) + kConnect)},
  };
  for (const Case& c : cases) {
    HostProcess host;
    // The bad frame and a good one go out in one write. Getting the connect reply as the first
    // frame shows both that the bad one was not answered and that the host resumed exactly at the
    // next length.
    ASSERT_TRUE(host.Send(c.frame + nmtest::Frame(kConnect)));
    EXPECT_EQ(host.ReadFrame(), kConnectReply) << c.what;
    EXPECT_EQ(host.Finish(), 0) << c.what;
    EXPECT_EQ(host.RestOfOutput(), "") << c.what;
    std::string errors = host.Errors();
    // One line feed and the prefix at position 0 mean exactly one report for each ignored request.
    // Finish has to come first, as the error output is complete only then.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.what << ": " << errors;
    EXPECT_EQ(errors.rfind("nmVocoraBS: ", 0), 0u) << c.what << ": " << errors;
  }
}

TEST_F(HostTest, ReadsWholeFramesAndEndsOnBadOnes) {
  {
    // A NUL in the middle: the text before it is the message.
    HostProcess host;
    // The explicit size 9 (the NUL and 8 characters) keeps the NUL in the string; without it the
    // literal would end there and be empty.
    ASSERT_TRUE(host.SendFrame(kConnect + std::string("\0{garbage", 9)));
    EXPECT_EQ(host.ReadFrame(), kConnectReply);
    EXPECT_EQ(host.Finish(), 0);
  }
  {
    // A body written in three pieces with pauses is one message.
    HostProcess host;
    std::string frame = nmtest::Frame(kConnect);
    for (size_t at : {size_t(0), size_t(2), size_t(15)}) {
      // The pieces are bytes 0-1, 2-14 and 15 to the end. The first cut falls inside the 4-byte
      // length and the second 11 bytes into the body, so both reads have to continue after a
      // partial one.
      size_t end = at == 0 ? 2 : at == 2 ? 15 : frame.size();
      ASSERT_TRUE(host.Send(frame.substr(at, end - at)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(host.ReadFrame(), kConnectReply);
    EXPECT_EQ(host.Finish(), 0);
    EXPECT_EQ(host.RestOfOutput(), "");
  }
  // Each of these inputs ends the host with status 0 and no reply, even where a valid connect
  // frame follows. Only the lengths above the limit leave a line of error output.
  struct Case {
    const char* what;
    std::string bytes;
    std::string errors;
  } cases[] = {
      {"a length of 0", nmtest::LengthPrefix(0) + nmtest::Frame(kConnect), ""},
      {"the end of input inside a body", nmtest::LengthPrefix(100) + kConnect, ""},
      {"the end of input inside the length", std::string("\x05\x00", 2), ""},
      {"a length of 0xFFFFFFFF", nmtest::LengthPrefix(0xFFFFFFFFu) + nmtest::Frame(kConnect),
       "nmVocoraBS: message of 4294967295 bytes refused (limit 1048576)\n"},
      {"a length of 2 MiB", nmtest::LengthPrefix(2u << 20) + nmtest::Frame(kConnect),
       "nmVocoraBS: message of 2097152 bytes refused (limit 1048576)\n"},
  };
  long baseline = 0;
  for (const Case& c : cases) {
    HostProcess host;
    host.Send(c.bytes);  // the host may end before it has read all of it
    EXPECT_EQ(host.Finish(), 0) << c.what;
    EXPECT_EQ(host.RestOfOutput(), "") << c.what;
    EXPECT_EQ(host.Errors(), c.errors) << c.what;
    // The first case, a length of 0, sets the baseline. The margin is 1024 KiB, so filling a 2 MiB
    // buffer would exceed it.
    if (baseline == 0)
      baseline = host.PeakKiB();
    // Nothing of the asked length was allocated: the peak stays that of a host that read nothing.
    EXPECT_LT(host.PeakKiB(), baseline + 1024) << c.what;
  }
  // The largest message the browser may send is read.
  HostProcess host;
  // The JSON around the padding takes 34 + 2 characters, so the text is 1048576 - 40 + 36 =
  // 1048572 long and the resize adds 4 spaces. It must never shorten the text, which would cut off
  // the closing brace. The total equals the limit, which is therefore still accepted.
  std::string big = R"({"param":{"cmd":"connect"},"pad":")" + std::string((1 << 20) - 40, 'x') + "\"}";
  big.resize(1 << 20, ' ');
  ASSERT_TRUE(host.SendFrame(big));
  EXPECT_EQ(host.ReadFrame(), kConnectReply);
  EXPECT_EQ(host.Finish(), 0);
}

}  // namespace
