/*
 * Drives the Win32-style registry calls against hive files on disk, checking return codes, stored
 * data, change notices and recovery from damaged files. The fixture points VOCORA_PLATFORM_ROOT at
 * a fresh folder and puts it back afterwards; hive paths are derived from that variable at each
 * use. Tests that need a second process spawn a helper writer, which inherits the environment and
 * so works on the same hives. The notification tests add an event to the fixture and must arm it
 * before the change they expect. The last tests go below the calls and feed bytes straight to the
 * hive parser.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <win/registry.h>
#include "registry/HiveFile.h"
#include <win/sync.h>
#include "testing/TestHome.h"

// Passed to posix_spawn so that the helper sees the root folder the fixture has just set; without
// it the helper would write to other hives.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const BYTE* Bytes(const void* p) {
  return static_cast<const BYTE*>(p);
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, Bytes(&v), sizeof(v));
}
// The size is in bytes and includes the terminator, so "abc" is sent as four wide characters.
LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, Bytes(text.c_str()), DWORD((text.size() + 1) * sizeof(wchar_t)));
}
// A failed read and a value of another type both give 0xFFFFFFFF. Tests that need the reason pass
// rc, which receives the call's own result.
DWORD GetDword(HKEY key, const wchar_t* name, LONG* rc = nullptr) {
  DWORD v = 0, size = sizeof(v), type = 0;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  if (rc)
    *rc = r;
  return r == ERROR_SUCCESS && type == REG_DWORD ? v : 0xFFFFFFFFu;
}
std::wstring GetText(HKEY key, const wchar_t* name) {
  // Holds 260 characters. A longer value makes the query fail and is reported as "<missing>", the
  // same as one that is absent.
  wchar_t buf[260] = {};
  DWORD size = sizeof(buf);
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT; after a failure the test
// goes on with whatever handle came back. Missing parent keys are made on the way, and the caller
// closes the result.
HKEY Create(HKEY root, const wchar_t* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS)
      << "create " << fs::path(path).string();
  return key;
}

// Reads the variable on each call, so the path follows a test that switches the root. The variable
// must be set, since a string cannot be built from a null pointer.
std::string HivePath(const char* hive = "HKEY_CURRENT_USER") {
  return std::string(getenv("VOCORA_PLATFORM_ROOT")) + "/registry/" + hive + ".hive";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Tests plant a hive before any registry call has made the folder, so the folder is created
  // here.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the helper writer process with `args`.
pid_t StartWriter(std::vector<std::string> args) {
  std::string program = vocora::testing::ProgramDir() + "/reg_writer";
  // The program's own path goes in as argv[0]. This must come before the pointers are collected,
  // because inserting can move the strings.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns without waiting for the helper, so several can run at once. Each one started has to be
  // collected with WaitWriter.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}
int WaitWriter(pid_t pid) {
  int status = 0;
  // A pid of -1 would make waitpid collect any child, so such values are turned away first. A
  // helper ended by a signal also gives -1, which no test takes for the expected 0.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
int RunWriter(std::vector<std::string> args) {
  return WaitWriter(StartWriter(std::move(args)));
}

// Each case gets a registry root of its own, so cases run in one process do not see each other.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // that follows.
    saved_ = getenv("VOCORA_PLATFORM_ROOT");
    setenv("VOCORA_PLATFORM_ROOT", vocora::testing::MakeTempDir("reg").c_str(), 1);
  }
  // Also undoes the changes of tests that switch or unset the variable themselves.
  void TearDown() override { setenv("VOCORA_PLATFORM_ROOT", saved_.c_str(), 1); }
  std::string saved_;
};

TEST_F(Registry, KeysAndValueNamesMatchWithoutCaseAndKeepTheirFirstCase) {
  DWORD disposition = 0;
  HKEY made = Create(HKEY_CURRENT_USER, L"SOFTWARE\\NORVANE\\Vocora\\LogConfig", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Other letter case and a trailing backslash still name the same key, so the two handles see
  // each other's writes.
  HKEY again = Create(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora\\LogConfig\\", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  EXPECT_EQ(SetDword(made, L"File", 7), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(again, L"FILE"), 7u);
  EXPECT_EQ(SetDword(again, L"file", 8), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(made, L"File"), 8u);

  wchar_t name[32];
  DWORD cch = 32;
  ASSERT_EQ(RegEnumValueW(made, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"File");
  // Index 1 is already past the end, which shows that writing "file" updated "File" and did not
  // add a second value.
  EXPECT_EQ(RegEnumValueW(made, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software", 0, KEY_READ, &software), ERROR_SUCCESS);
  // The count goes in as the buffer size and comes out as the name's length without terminator, so
  // it is set again before each use.
  cch = 32;
  ASSERT_EQ(RegEnumKeyExW(software, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"NORVANE");
  EXPECT_EQ(cch, 7u);

  // The default value has the empty (or null) name.
  EXPECT_EQ(SetText(made, nullptr, L"default"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(made, L""), L"default");

  // Starts as a non-null value so that the check below proves a failed open clears the result.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nobody", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  // A leading backslash is rejected as a malformed path, not reported as a key that was not found.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);
  for (HKEY k : {made, again, software})
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A handle is dead after its first close, while closing a predefined key just succeeds.
  EXPECT_EQ(RegCloseKey(made), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// One write and what a later query should report. storedSize exceeds the size of data where the
// registry adds a missing terminator.
struct TypeCase {
  const char* what;
  DWORD type;
  std::vector<BYTE> data;
  DWORD storedSize;  // what a reader is told
};

std::vector<BYTE> Raw(const void* p, size_t n) {
  return std::vector<BYTE>(Bytes(p), Bytes(p) + n);
}

TEST_F(Registry, TypesAndSizesAreReportedAsStored) {
  const DWORD dword = 0x12345678;
  const ULONGLONG qword = 0x1122334455667788ull;
  const BYTE binary[] = {0, 1, 2, 3, 250};
  const wchar_t sz[] = L"abc";
  // Six characters with the terminator the literal adds. The case that passes only five lacks the
  // one that ends the list, and the store must supply it.
  const wchar_t multi[] = L"a\0bc\0";  // the literal adds the final terminator
  const std::vector<TypeCase> cases = {
      {"REG_SZ with terminator", REG_SZ, Raw(sz, sizeof(sz)), 4 * sizeof(wchar_t)},
      {"REG_SZ without terminator gets one", REG_SZ, Raw(sz, 3 * sizeof(wchar_t)), 4 * sizeof(wchar_t)},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, Raw(L"%HOME%\\x", 9 * sizeof(wchar_t)), 9 * sizeof(wchar_t)},
      {"REG_MULTI_SZ", REG_MULTI_SZ, Raw(multi, sizeof(multi)), 6 * sizeof(wchar_t)},
      {"REG_MULTI_SZ missing its end", REG_MULTI_SZ, Raw(multi, 5 * sizeof(wchar_t)), 6 * sizeof(wchar_t)},
      {"REG_DWORD", REG_DWORD, Raw(&dword, 4), 4},
      {"REG_QWORD", REG_QWORD, Raw(&qword, 8), 8},
      {"REG_BINARY", REG_BINARY, Raw(binary, sizeof(binary)), sizeof(binary)},
      {"REG_NONE empty", REG_NONE, {}, 0},
  };
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Types");
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, c.type, c.data.data(), DWORD(c.data.size())), ERROR_SUCCESS);
    // 99 matches none of the types used, so the type check proves the call filled it in. A null
    // data pointer asks for type and size only.
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.storedSize);

    // Larger than needed and filled with 0xEE, so a zero found in the terminator can only have
    // come from the call.
    std::vector<BYTE> buf(c.storedSize + 8, 0xEE);
    if (c.storedSize > 0) {
      // One byte short must fail and still report the full size, so a caller can enlarge its
      // buffer and retry. The empty value is left out because 0 - 1 would wrap to a huge size.
      size = c.storedSize - 1;
      EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, buf.data(), &size), ERROR_MORE_DATA);
      EXPECT_EQ(size, c.storedSize);
    }
    size = DWORD(buf.size());
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, c.storedSize);
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), buf.begin()));
    // Runs only for the two cases written without their last terminator; there the added character
    // must be all zero bytes.
    for (DWORD i = DWORD(c.data.size()); i < c.storedSize; ++i)
      EXPECT_EQ(buf[i], 0) << "terminator byte " << i;
  }
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, L"absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is an error, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(Registry, GetValueFiltersTypesAndExpandsStrings) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Get");
  ASSERT_EQ(SetText(key, L"path", L"%HOME%/x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, L"n", 5), ERROR_SUCCESS);

  wchar_t buf[512];
  DWORD size = sizeof(buf), type = 0;
  // The stored type is REG_EXPAND_SZ, yet a filter for REG_SZ accepts it: the text is expanded
  // first and then reported as REG_SZ.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Get", L"path", RRF_RT_REG_SZ, &type, buf, &size),
            ERROR_SUCCESS);
  std::wstring home(getenv("HOME"), getenv("HOME") + strlen(getenv("HOME")));
  EXPECT_EQ(std::wstring(buf), home + L"/x");
  EXPECT_EQ(type, REG_SZ);
  // Three characters beyond the home path: the slash, the x and the terminator.
  EXPECT_EQ(size, (home.size() + 3) * sizeof(wchar_t));

  // The previous call replaced size with the length it returned, so the buffer's full size is set
  // again.
  size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(key, nullptr, L"path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, L"%HOME%/x");
  // Asking for REG_EXPAND_SZ without RRF_NOEXPAND contradicts itself, because expansion would
  // change the type, and it is refused.
  EXPECT_EQ(RegGetValueW(key, nullptr, L"path", RRF_RT_REG_EXPAND_SZ, &type, buf, &size), ERROR_INVALID_PARAMETER);

  DWORD n = 0;
  size = sizeof(n);
  EXPECT_EQ(RegGetValueW(key, nullptr, L"n", RRF_RT_DWORD, &type, &n, &size), ERROR_SUCCESS);
  EXPECT_EQ(n, 5u);
  size = sizeof(buf);
  // Gives the buffer visible content, so the check below shows that RRF_ZEROONFAILURE cleared it
  // when the type did not match.
  buf[0] = L'x';
  EXPECT_EQ(RegGetValueW(key, nullptr, L"n", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, &type, buf, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(buf[0], 0);
  size = sizeof(buf);
  // Accepting any type does not switch expansion off; the text still arrives expanded as REG_SZ.
  EXPECT_EQ(RegGetValueW(key, nullptr, L"path", RRF_RT_ANY, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::wstring(buf), home + L"/x");
  size = sizeof(n);
  EXPECT_EQ(RegGetValueW(key, L"Nope", L"n", RRF_RT_ANY, &type, &n, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesAll) {
  HKEY parent = Create(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child\\Leaf");
  RegCloseKey(parent);
  HKEY child = nullptr;
  // This handle stays open while its key is deleted and made again, to show what an outdated
  // handle reports.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child", 0, KEY_ALL_ACCESS, &child),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(child, L"x", 1), ERROR_SUCCESS);

  // Parent still has a subkey, so a plain delete refuses and leaves the tree as it was. Leaf has
  // none and can go.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child\\Leaf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(child, L"X"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(child, L"x"), ERROR_FILE_NOT_FOUND);

  Create(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child\\Again");
  // With a sub key named, the tree delete removes that key along with all below it, so a second
  // attempt finds nothing.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"software\\del\\PARENT"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Del\\Parent", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Del\\Parent"), ERROR_FILE_NOT_FOUND);

  // A handle of a deleted key stays deleted, even when the name is made again.
  EXPECT_EQ(SetDword(child, L"x", 1), ERROR_KEY_DELETED);
  // Makes a different key under the old path. The old handle must not attach itself to it, or a
  // holder would silently work on someone else's data.
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Del\\Parent\\Child"));
  EXPECT_EQ(GetDword(child, L"x", nullptr), 0xFFFFFFFFu);
  LONG rc = 0;
  GetDword(child, L"x", &rc);
  EXPECT_EQ(rc, ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  // Creating below a deleted key fails in the same way, but its handle can and must still be
  // closed.
  EXPECT_EQ(RegCreateKeyExW(child, L"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

  // A null sub key empties the key but keeps it; SHDeleteKeyW removes a tree.
  HKEY del = Create(HKEY_CURRENT_USER, L"Software\\Del");
  ASSERT_EQ(SetDword(del, L"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(del, nullptr), ERROR_SUCCESS);
  // Non-zero start values, so the zeros below prove that the counts were written.
  DWORD subkeys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKeyW(del, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(Create(del, L"A\\B"));
  // Unlike the tree delete with a null sub key, this removes the named key too, so the open handle
  // turns into one of a deleted key.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del"), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(del, L"v", 1), ERROR_KEY_DELETED);
  RegCloseKey(del);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);  // a hive's root stays
}

TEST_F(Registry, EnumerationIsSortedWithoutCase) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Enum");
  // Added out of order and in mixed case. A comparison by character code would put Beta and Delta
  // before alpha, which the expected list rules out.
  for (const wchar_t* name : {L"gamma", L"Beta", L"alpha", L"Delta"}) {
    RegCloseKey(Create(key, name));
    ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
  }
  const std::vector<std::wstring> sorted = {L"alpha", L"Beta", L"Delta", L"gamma"};
  std::vector<std::wstring> keys, values;
  wchar_t name[64];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call overwrites it with the length of the name it returned.
    DWORD cch = 64;
    LONG rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    DWORD cch = 64, type = 0, data = 0, size = sizeof(data);
    LONG rc = RegEnumValueW(key, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, 1u);
    values.push_back(name);
  }
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(values, sorted);

  // The count must leave room for the terminator; for both keys and values a short buffer is an
  // error and not a cut name.
  DWORD cch = 5;  // "alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 5;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  ASSERT_EQ(SetText(key, L"a-much-longer-name", L"12345"), ERROR_SUCCESS);
  DWORD subkeys = 0, maxKey = 0, values2 = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxKey, nullptr, &values2, &maxName, &maxData,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  // Longest names are counted in characters without terminator: 5 for "alpha", 18 for
  // "a-much-longer-name". The longest data is in bytes and includes it, hence 6 characters for
  // "12345".
  EXPECT_EQ(maxKey, 5u);
  EXPECT_EQ(values2, 5u);
  EXPECT_EQ(maxName, 18u);
  EXPECT_EQ(maxData, 6 * sizeof(wchar_t));
  // A FILETIME counts 100-nanosecond steps from 1601, so any present-day time has a non-zero high
  // half.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(key);
}

TEST_F(Registry, AccessRightsAndHandlesAreChecked) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Acc"));
  HKEY reader = nullptr, writer = nullptr;
  // The WOW64 flag is accepted next to the access rights and does not lead to a different key: the
  // reader later sees what the writer stored.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Acc", 0, KEY_READ | KEY_WOW64_32KEY, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Acc", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(reader, L"v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, L"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(writer, L"v", 1), ERROR_SUCCESS);
  LONG rc = 0;
  // Rights are checked per handle and in both directions: one opened only for setting values
  // cannot read back even its own write.
  GetDword(writer, L"v", &rc);
  EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetDword(reader, L"v"), 1u);
  EXPECT_EQ(RegFlushKey(writer), ERROR_SUCCESS);
  RegCloseKey(reader);
  RegCloseKey(writer);
  // Once closed, the same handle is reported as invalid and no longer as lacking a right.
  GetDword(writer, L"v", &rc);
  EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
  // The registry calls check the kind of object behind a handle, not just that it exists.
  // RegCloseKey refuses the event, so CloseHandle has to release it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // a handle, but not a key
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(event), L"v", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(Registry, HivesAreFilesUnderTheRootReadAtCallTime) {
  HKEY user = Create(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora");
  ASSERT_EQ(SetText(user, L"qua", L"first"), ERROR_SUCCESS);
  HKEY machine = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\NORVANE\\Cantix");
  ASSERT_EQ(SetDword(machine, L"m", 3), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(HivePath("HKEY_CURRENT_USER")));
  EXPECT_TRUE(fs::exists(HivePath("HKEY_LOCAL_MACHINE")));
  // A hive that nothing has touched has no file; the other two exist because keys were written to
  // them.
  EXPECT_FALSE(fs::exists(HivePath("HKEY_CLASSES_ROOT")));
  // The registry folder is open to its owner alone, with no rights for group or others.
  EXPECT_EQ((fs::status(fs::path(HivePath()).parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
  HKEY other = nullptr;
  // The path exists under the current user only, which shows that the two hives are separate
  // trees.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Norvane\\Vocora", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);

  // Another root: the predefined keys follow it at once; a key opened before stays with its file.
  std::string first = getenv("VOCORA_PLATFORM_ROOT");
  setenv("VOCORA_PLATFORM_ROOT", vocora::testing::MakeTempDir("reg2").c_str(), 1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetText(user, L"qua"), L"first");

  // Without the variable the hives go to $XDG_CONFIG_HOME/vocora-platform.
  unsetenv("VOCORA_PLATFORM_ROOT");
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32"));
  EXPECT_TRUE(fs::exists(std::string(getenv("XDG_CONFIG_HOME")) + "/vocora-platform/registry/HKEY_CLASSES_ROOT.hive"));
  // This hive lies outside the temporary root, so what the test put there is removed again.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_SUCCESS);
  setenv("VOCORA_PLATFORM_ROOT", first.c_str(), 1);
  RegCloseKey(user);
  RegCloseKey(machine);
}

TEST_F(Registry, ValueWrittenByAnotherProcessIsRead) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora");
  ASSERT_EQ(SetText(key, L"qua", L"before"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(key, L"qua"), L"before");
  // This process has already read the old text, so the next read must notice that the file changed
  // and not answer from what it knew.
  ASSERT_EQ(RunWriter({"HKCU", "SOFTWARE\\NORVANE\\VOCORA", "set-sz", "QUA", "from-helper"}), 0);
  EXPECT_EQ(GetText(key, L"qua"), L"from-helper");
  // LogConfig does not exist yet. The helper creates it, and the key handle opened earlier must be
  // able to find it.
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Norvane\\Vocora\\LogConfig", "set-dword", "FILE", "12"}), 0);
  HKEY log = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, L"LogConfig", 0, KEY_READ, &log), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(log, L"FILE"), 12u);
  RegCloseKey(log);
  RegCloseKey(key);
}

TEST_F(Registry, WritersInTwoProcessesLoseNothing) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Busy");
  // The two helpers and this process use different name prefixes, so any missing value means that
  // one writer overwrote another's update.
  pid_t a = StartWriter({"HKCU", "Software\\Busy", "set-many", "a", "200"});
  pid_t b = StartWriter({"HKCU", "Software\\Busy", "set-many", "b", "200"});
  for (DWORD i = 0; i < 50; ++i)  // and this process, at the same time
    ASSERT_EQ(SetDword(key, (L"c" + std::to_wstring(i)).c_str(), i), ERROR_SUCCESS);
  // Both helpers must have finished before the count, or it could come out short. An exit code
  // other than 0 also fails the test here.
  ASSERT_EQ(WaitWriter(a), 0);
  ASSERT_EQ(WaitWriter(b), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // 200 from each helper and 50 from the loop above.
  EXPECT_EQ(values, 450u);
  for (const wchar_t* prefix : {L"a", L"b"})
    for (DWORD i = 0; i < 200; ++i)
      ASSERT_EQ(GetDword(key, (prefix + std::to_wstring(i)).c_str()), i) << prefix << i;
  RegCloseKey(key);
}

// Adds an event to the registry fixture. It resets itself, so a successful wait consumes the
// signal and the next wait needs a new one.
class RegistryNotify : public Registry {
 protected:
  void SetUp() override {
    // The base goes first so that the private root is in place; TearDown undoes the steps in
    // reverse.
    Registry::SetUp();
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override {
    CloseHandle(event_);
    Registry::TearDown();
  }
  // The notice must arrive within a second of the change; a missing one is waited for a little.
  bool Signalled(DWORD ms = 1000) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }
  HANDLE event_ = nullptr;
};

TEST_F(RegistryNotify, SubtreeChangeInAnotherProcessSignalsOnce) {
  // Created before the watch is set, so that making the key cannot be taken for the change under
  // test.
  HKEY key = Create(HKEY_CURRENT_USER, L"SOFTWARE\\NORVANE\\Vocora\\LogConfig");
  HKEY top = Create(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora");
  ASSERT_EQ(RegNotifyChangeKeyValue(top, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE),
            ERROR_SUCCESS);
  // Setting a watch must not signal by itself, or the wait after the helper's write would prove
  // nothing.
  EXPECT_FALSE(Signalled(50));
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Norvane\\Vocora\\LogConfig", "set-dword", "FILE", "4"}), 0);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(GetDword(key, L"FILE"), 4u);

  // One-shot: the next change is not reported until asked again.
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Norvane\\Vocora\\LogConfig", "set-dword", "FILE", "5"}), 0);
  EXPECT_FALSE(Signalled(300));
  // Asking again arms the same event for one more change, this time for value writes only.
  ASSERT_EQ(RegNotifyChangeKeyValue(top, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
  // The change is two levels below the watched key, so the watch has to cover the whole subtree
  // and not just direct children.
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Norvane\\Vocora\\LogConfig\\Deeper", "set-dword", "x", "1"}), 0);
  EXPECT_TRUE(Signalled());
  RegCloseKey(key);
  RegCloseKey(top);
}

TEST_F(RegistryNotify, ChangesOutsideTheWatchedKeyDoNotSignal) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Watched");
  // Exists beforehand, so the helper's later write there changes only a value in the subkey and
  // adds no key under the watched one.
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Watched\\Below"));
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Other", "set-dword", "x", "1"}), 0);
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Watched\\Below", "set-dword", "x", "1"}), 0);  // not watching the subtree
  ASSERT_EQ(RunWriter({"HKLM", "Software\\Watched", "set-dword", "x", "1"}), 0);         // another hive
  // One wait covers all three unrelated writes. The write after it signals, which proves the watch
  // was still armed and had not simply been lost.
  EXPECT_FALSE(Signalled(300));
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Watched", "set-dword", "x", "1"}), 0);
  EXPECT_TRUE(Signalled());

  // Names only: a new subkey signals, a value does not.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_SUCCESS);
  // Written by this process while only names are watched; the watch must stay armed for the subkey
  // that follows.
  ASSERT_EQ(SetDword(key, L"y", 2), ERROR_SUCCESS);
  EXPECT_FALSE(Signalled(200));
  ASSERT_EQ(RunWriter({"HKCU", "Software\\Watched\\New", "create-key"}), 0);
  EXPECT_TRUE(Signalled());
  RegCloseKey(key);
}

TEST_F(RegistryNotify, LocalChangeDeletionAndCloseSignal) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Local");
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, L"x", 1), ERROR_SUCCESS);
  EXPECT_TRUE(Signalled());
  // Setting the same data again is still a write.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, L"x", 1), ERROR_SUCCESS);
  EXPECT_TRUE(Signalled());

  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_SUCCESS);
  // Deleting the watched key itself counts as a change. The handle then belongs to a deleted key
  // and cannot be armed again.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Local"), ERROR_SUCCESS);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_KEY_DELETED);
  RegCloseKey(key);

  key = Create(HKEY_CURRENT_USER, L"Software\\Local");
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_SUCCESS);
  // Nothing has changed so far, so the signal after the close below can only come from the close
  // itself, which releases anyone still waiting.
  EXPECT_FALSE(Signalled(50));
  RegCloseKey(key);
  EXPECT_TRUE(Signalled());

  HKEY reader = nullptr;
  // Opened with the right to query values only, which does not include the right to be notified.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Local", 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(reader, TRUE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_ACCESS_DENIED);
  // An asynchronous request needs an event. The handle lacks the right here as well, so the result
  // shows that the arguments are checked before the access.
  EXPECT_EQ(RegNotifyChangeKeyValue(reader, TRUE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  RegCloseKey(reader);
}

// A valid hive with one key and value, in the file format.
std::string ValidHive() {
  win::detail::HiveNode root;
  root.id = 1;
  auto child = std::make_unique<win::detail::HiveNode>();
  // The node keeps the name as written, while the maps are keyed by its upper-case form; that is
  // how lookups ignore case and the spelling still survives. Entries added by hand must keep the
  // two in step.
  child->name = L"Software";
  child->id = 77;
  win::detail::RegValue v;
  v.name = L"keep";
  v.type = REG_DWORD;
  // The number 1 as four bytes, lowest first.
  v.data = {1, 0, 0, 0};
  child->values.emplace(L"KEEP", v);
  // The parent's map takes ownership of the child, so child must not be used after this.
  root.subkeys.emplace(L"SOFTWARE", std::move(child));
  return win::detail::SerializeHive(root);
}

TEST_F(Registry, DamagedHiveIsReportedTreatedAsEmptyAndKeptAside) {
  std::string valid = ValidHive();
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(300, '\0');
  for (char& c : noise)
    c = char(random());
  std::string flipped = valid;
  // Changes one bit near the end and keeps the length, so the damage cannot be found by size
  // alone.
  flipped[valid.size() - 3] ^= 0x20;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"random bytes", noise},
      {"cut short", valid.substr(0, valid.size() - 5)},
      {"one byte changed", flipped},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty folder, because a damaged copy left by the case before would change
    // the name the next one is kept under.
    setenv("VOCORA_PLATFORM_ROOT", vocora::testing::MakeTempDir("damaged").c_str(), 1);
    WriteFile(HivePath(), c.bytes);
    // Capture starts before the first access, since that is when the file is read and the message
    // printed.
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    DWORD subkeys = 9;
    // The hive's root can still be queried and reports no subkeys, so damage looks like an empty
    // registry and not like an error.
    EXPECT_EQ(RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("registry hive " + HivePath() + " is damaged; treated as empty"), std::string::npos) << err;

    // Writing works again at once. The planted bytes must then be found unchanged beside the hive,
    // and the new hive must parse.
    key = Create(HKEY_CURRENT_USER, L"Software");
    EXPECT_EQ(SetDword(key, L"new", 2), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadFile(HivePath() + ".damaged"), c.bytes);
    win::detail::HiveNode reread;
    EXPECT_TRUE(win::detail::ParseHive(ReadFile(HivePath()), reread));
  }
  // A second damaged file does not replace the first one kept aside.
  WriteFile(HivePath(), noise.substr(0, 100));
  testing::internal::CaptureStderr();
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Again"));
  testing::internal::GetCapturedStderr();
  // The last case of the loop planted an empty file, so the first copy is empty, and the later
  // damage gets a numbered name.
  EXPECT_EQ(ReadFile(HivePath() + ".damaged"), "");
  EXPECT_EQ(ReadFile(HivePath() + ".damaged-2"), noise.substr(0, 100));
}

// The reader meets files it did not write: every cut and every changed byte is refused, and hostile records with
// a correct checksum are refused without crashing or allocating what they claim.
TEST(RegistryHiveFile, ReaderRefusesDamageAndHostileRecords) {
  std::string valid = ValidHive();
  win::detail::HiveNode root;
  ASSERT_TRUE(win::detail::ParseHive(valid, root));
  ASSERT_NE(root.FindChild(L"software"), nullptr);
  EXPECT_EQ(root.FindChild(L"software")->values.count(L"KEEP"), 1u);
  // Covers every shorter length, starting with zero bytes.
  for (size_t n = 0; n < valid.size(); ++n)
    EXPECT_FALSE(win::detail::ParseHive(valid.substr(0, n), root)) << "cut at " << n;
  for (size_t i = 0; i < valid.size(); ++i) {
    std::string bad = valid;
    // Flips the lowest bit of one byte at a time, header included, so no byte of the file may go
    // unchecked.
    bad[i] ^= 0x01;
    EXPECT_FALSE(win::detail::ParseHive(bad, root)) << "byte " << i;
  }
  EXPECT_FALSE(win::detail::ParseHive(valid + "x", root));
  // Every refused parse above was given this same tree. It still holds the first result, so the
  // parser must not touch the target until the whole file is accepted.
  ASSERT_NE(root.FindChild(L"software"), nullptr) << "a refused file leaves the tree alone";

  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  // Puts a correct header before any payload: the mark, the payload length, its checksum and a
  // zero field. Hostile records thus get past the checksum and reach the code that reads records.
  auto file = [&](const std::string& payload) {
    return std::string("VREGHIV1") + u64(payload.size()) + u32(win::detail::Crc32(payload)) + u32(0) + payload;
  };
  // Builds one key record. The parent is given by its position in the file: the root is 0, the
  // first key after it is 1.
  auto key = [&](uint32_t parent, const std::string& name) {
    return "K" + u32(parent) + u64(5) + u64(0) + u32(uint32_t(name.size())) + name;
  };
  // A parent of 0xFFFFFFFF marks the root, which has an empty name.
  const std::string rootRecord = key(0xFFFFFFFFu, "");
  // Each key names the one before it as its parent, giving a chain 100000 levels deep. A reader
  // that recursed without a limit could exhaust its stack.
  std::string deep = rootRecord;
  for (uint32_t i = 0; i < 100000; ++i)
    deep += key(i, "k");
  // The length cases claim far more bytes than follow them. In "parent after itself" the record is
  // number 1 and names 1, itself, as its parent; the two equal names differ only in case.
  const std::vector<std::pair<const char*, std::string>> hostile = {
      {"no root", ""},
      {"huge name length", rootRecord + "K" + u32(0) + u64(5) + u64(0) + u32(0xFFFFFFF0u)},
      {"huge data length", rootRecord + "V" + u32(REG_BINARY) + u32(1) + "v" + u32(0x7FFFFFFFu) + "abc"},
      {"parent after itself", rootRecord + key(1, "a")},
      {"two roots", rootRecord + rootRecord},
      {"empty key name", rootRecord + key(0, "")},
      {"separator in a name", rootRecord + key(0, "a\\b")},
      {"same name twice", rootRecord + key(0, "Abc") + key(0, "aBC")},
      {"unknown record", rootRecord + "Z"},
      {"deeper than Win32 allows", deep},
  };
  for (const auto& [what, payload] : hostile)
    EXPECT_FALSE(win::detail::ParseHive(file(payload), root)) << what;
  // The counter-check: the same builders with harmless records are accepted, so the refusals above
  // come from the records and not from the framing. This time the tree is replaced, and "a" is
  // found as "A".
  EXPECT_TRUE(win::detail::ParseHive(file(rootRecord + key(0, "a") + key(1, "b")), root));
  EXPECT_NE(root.FindChild(L"A"), nullptr);
}

}  // namespace
