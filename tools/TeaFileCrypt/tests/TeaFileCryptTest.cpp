// TeaFileCrypt as a process: messages, exit codes, the output left alone on failure, and that its files and
// the common library's single-chained routine read each other under the tool's key.
#include <CantixCommon/Tea.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ToolTestFiles.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {


using Bytes = std::vector<unsigned char>;

// The key TeaFileCrypt uses when its setting is unset.
const unsigned char kToolKey[16] = {0x56, 0x6f, 0x63, 0x54, 0x65, 0x61, 0x46, 0x69,
                                    0x6c, 0x65, 0x4b, 0x65, 0x79, 0x21, 0x32, 0x37};



void WriteBytes(const std::string& path, const Bytes& bytes) {
  tooltest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = tooltest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

struct Result {
  int code;
  std::string out;
};

Result RunTool(const std::vector<std::string>& args) {
  Result r;
  r.code = tooltest::RunTool(TEAFILECRYPT_PROGRAM, args, &r.out);
  return r;
}

class TeaFileCrypt : public ::testing::Test {
 protected:
  // The tool inherits this process's environment, so a key set by the caller or left by an earlier
  // test would change the results. Clearing it makes the tool use its built-in key.
  void SetUp() override { unsetenv("TEAFILECRYPT_KEY"); }
  std::string dir_ = vocora::testing::MakeTempDir("tea");
  std::string Path(const char* name) const { return dir_ + "/" + name; }
};

TEST_F(TeaFileCrypt, EnciphersAndDeciphersWithItsMessagesAndExitCodes) {
  // The cipher size is the plain size plus 10, rounded up to a multiple of 8. Size 6 gives exactly
  // 16, while 7 gives 17 and so 24; 5000 gives 5010 and so 5016. The sizes 6 and 7 sit on both
  // sides of that step.
  const struct {
    size_t size;
    size_t cipherSize;
  } cases[] = {{0, 16}, {6, 16}, {7, 24}, {5000, 5016}};
  for (const auto& c : cases) {
    Bytes plain(c.size);
    for (size_t i = 0; i < c.size; ++i)
      plain[i] = static_cast<unsigned char>(i * 7);
    WriteBytes(Path("plain"), plain);
    Result enc = RunTool({"-e", Path("plain"), Path("cipher")});
    // Success is exit code 1 in this tool, the reverse of the usual convention.
    EXPECT_EQ(enc.code, 1) << c.size;
    EXPECT_EQ(enc.out, "Enc Success") << c.size;
    EXPECT_EQ(ReadBytes(Path("cipher")).size(), c.cipherSize) << c.size;
    Result dec = RunTool({"-d", Path("cipher"), Path("back")});
    EXPECT_EQ(dec.code, 1) << c.size;
    EXPECT_EQ(dec.out, "Dec Success") << c.size;
    EXPECT_EQ(ReadBytes(Path("back")), plain) << c.size;
  }
}

TEST_F(TeaFileCrypt, FailuresLeaveTheOldOutputAsItWas) {
  const Bytes old = {'o', 'l', 'd'};
  // 15 bytes is one less than the smallest cipher, the 16 bytes of an empty file.
  WriteBytes(Path("short"), Bytes(15, 'x'));
  // 32 bytes is a length a real cipher can have, so this input has to be refused for its content
  // and not for its size.
  WriteBytes(Path("garbage"), Bytes(32, 'x'));
  const struct {
    const char* option;
    std::string input;
    const char* message;
  } cases[] = {
      {"-d", Path("short"), "Dec Failed"},
      {"-d", Path("garbage"), "Dec Failed"},
      {"-d", Path("missing"), "Dec Failed"},
      {"-e", Path("missing"), "Enc Failed"},
      {"-e", dir_, "Enc Failed"},  // a folder is no input
  };
  for (const auto& c : cases) {
    // The old output is written again for each case, so damage done by one case cannot be blamed
    // on the next.
    WriteBytes(Path("out"), old);
    Result r = RunTool({c.option, c.input, Path("out")});
    EXPECT_EQ(r.code, 0) << c.input;
    EXPECT_EQ(r.out, c.message) << c.input;
    EXPECT_EQ(ReadBytes(Path("out")), old) << c.input;
  }
  WriteBytes(Path("plain"), Bytes(3, 'p'));
  // Reading and enciphering succeed here; the step that fails is writing the output, and it must
  // be reported like the others.
  Result unwritable = RunTool({"-e", Path("plain"), Path("no-such-folder/out")});
  EXPECT_EQ(unwritable.code, 0);
  EXPECT_EQ(unwritable.out, "Enc Failed");
}

TEST_F(TeaFileCrypt, OtherCommandLinesAreParamErrors) {
  // The input exists, so a refusal can only come from the arguments.
  WriteBytes(Path("plain"), Bytes(3, 'p'));
  // The option is compared exactly: upper case and a leading space are errors here, where the
  // package tools trim and lower-case theirs. The count must match exactly too, so an extra
  // argument is refused.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-e"}, {"-e", Path("plain")}, {"-E", Path("plain"), Path("o")}, {"-x", Path("plain"), Path("o")},
      {"-e", Path("plain"), Path("o"), "extra"}, {" -e", Path("plain"), Path("o")}};
  for (const auto& args : cases) {
    Result r = RunTool(args);
    EXPECT_EQ(r.code, 0) << args.size();
    EXPECT_EQ(r.out, "Param Error") << args.size();
  }
}

TEST_F(TeaFileCrypt, ReadsAndWritesWhatTheCommonSingleChainedRoutineDoes) {
  const Bytes plain = {'s', 'k', 'i', 'n', ' ', 'd', 'a', 't', 'a', '\n'};
  // Tool to library.
  WriteBytes(Path("plain"), plain);
  ASSERT_EQ(RunTool({"-e", Path("plain"), Path("cipher")}).code, 1);
  const Bytes cipher = ReadBytes(Path("cipher"));
  Bytes out(cipher.size());
  // The length goes in as the room in the buffer and comes back as the size of the plaintext. Here
  // 24 bytes of cipher give back 10, so only the first 10 bytes of the buffer are compared.
  size_t length = out.size();
  ASSERT_EQ(melodex::TeaDecryptPaddedKeyed(cipher.data(), cipher.size(), kToolKey, &length, out.data(),
                                           melodex::TeaChaining::kSingle),
            1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), plain);
  // Library to tool.
  Bytes mine(plain.size() + 18);
  melodex::TeaEncryptPaddedKeyed(plain.data(), plain.size(), kToolKey, mine.data(), &length,
                                 melodex::TeaChaining::kSingle);
  // The buffer was made 28 bytes long to leave room for the padding, but the cipher has only 24.
  // Without the cut the file would end in bytes that do not belong to it.
  mine.resize(length);
  WriteBytes(Path("mine"), mine);
  ASSERT_EQ(RunTool({"-d", Path("mine"), Path("back")}).code, 1);
  EXPECT_EQ(ReadBytes(Path("back")), plain);
}

TEST_F(TeaFileCrypt, KeyComesFromItsSetting) {
  const Bytes plain = {1, 2, 3, 4, 5};
  WriteBytes(Path("plain"), plain);
  // Enciphering under another key and then deciphering under the built-in one shows that the
  // setting is really used, since the second step must fail.
  setenv("TEAFILECRYPT_KEY", "00112233445566778899aabbccddeeff", 1);
  ASSERT_EQ(RunTool({"-e", Path("plain"), Path("cipher")}).code, 1);
  unsetenv("TEAFILECRYPT_KEY");
  EXPECT_EQ(RunTool({"-d", Path("cipher"), Path("back")}).out, "Dec Failed");
  // The same digits in upper case are the same key, so the file opens again.
  setenv("TEAFILECRYPT_KEY", "00112233445566778899AABBCCDDEEFF", 1);
  EXPECT_EQ(RunTool({"-d", Path("cipher"), Path("back")}).out, "Dec Success");
  EXPECT_EQ(ReadBytes(Path("back")), plain);
  // A setting that cannot be read as a key stops the tool. Falling back to the built-in key would
  // produce a file under a key the user did not choose.
  setenv("TEAFILECRYPT_KEY", "not hex", 1);
  Result bad = RunTool({"-e", Path("plain"), Path("cipher2")});
  EXPECT_EQ(bad.code, 0);
  EXPECT_EQ(bad.out, "Enc Failed");
  // An ASSERT that fails earlier leaves the test before this line; SetUp clears the setting again
  // for the next test in that case.
  unsetenv("TEAFILECRYPT_KEY");
}

}  // namespace
