// Folders of this user outside the home (win/private.h).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/private.h>

#include <mutex>
#include <set>

namespace win {
namespace {

constexpr int kOtherNames = 16;  // "<name>-1" .. "<name>-16" after a refused "<name>"
constexpr size_t kSecretBytes = 16;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Turns "/a/b/" into "/a/b" but keeps "/". With a final slash lstat() would follow a link, and the
// checks on real folders would miss it.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// One line per refused folder and process: the state folder is looked up at every named-object open.
void LogRefused(const std::string& path, const char* why) {
  static std::mutex lock;
  static auto* told = new std::set<std::string>;
  std::lock_guard<std::mutex> hold(lock);
  if (told->insert(path).second)
    fprintf(stderr, "vocora-platform: the folder %s is refused (%s); another is taken\n", path.c_str(), why);
}

// Makes `path` (0700) or takes the one already there when it is private; false (logged) otherwise.
bool OwnFolder(const std::string& path) {
  // A folder that already exists goes through the same checks as a new one. lstat() makes a link
  // to a folder fail them, and a mode such as 0750 fails because its group bits are set.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode))
    LogRefused(path, "not a real folder");
  else if (st.st_uid != geteuid())
    LogRefused(path, "owned by another user");
  else if ((st.st_mode & 077) != 0)
    LogRefused(path, "open to other users");
  else
    return true;
  return false;
}

// Makes the missing folders of `path` (0700); the ones already there stay as they are.
void MakeParents(const std::string& path) {
  // For "/a/b" this makes "/a", then the last call makes "/a/b". Errors are passed over: if a
  // folder is really missing, the caller's next step inside it fails.
  for (size_t pos = 1; pos < path.size(); ++pos) {
    if (path[pos] == '/')
      mkdir(path.substr(0, pos).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
}

// The first of "<base>/<name>", "<base>/<name>-1", ... that is ours.
std::string FirstOwn(const std::string& base, const std::string& name) {
  // An empty base is how a failed PrivateBaseFolder arrives here. A slash in the name could lead
  // out of the base.
  if (base.empty() || name.empty() || name.find('/') != std::string::npos)
    return {};
  for (int i = 0; i <= kOtherNames; ++i) {
    std::string candidate = base + "/" + name + (i ? "-" + std::to_string(i) : std::string());
    if (OwnFolder(candidate))
      return candidate;
  }
  return {};
}

// The checks run on the open descriptor, so the file checked is the file read. Fewer than 32
// characters is a failure, and `secret` is then left alone.
bool ReadSecret(const std::string& path, std::string* secret) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  char buf[2 * kSecretBytes];
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            read(fd, buf, sizeof(buf)) == static_cast<ssize_t>(sizeof(buf));
  close(fd);
  if (ok)
    secret->assign(buf, sizeof(buf));
  return ok;
}

// Writes a new secret beside `path` and links it in: of two processes racing, both read the one that won.
bool MakeSecret(const std::string& path) {
  unsigned char raw[kSecretBytes];
  if (getrandom(raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw)))
    return false;
  static const char digits[] = "0123456789abcdef";
  char text[2 * kSecretBytes];
  for (size_t i = 0; i < kSecretBytes; ++i) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7".
    text[2 * i] = digits[raw[i] >> 4];
    text[2 * i + 1] = digits[raw[i] & 15];
  }
  // The temporary file is in the same folder because link() cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  // Content and mode are complete before the link gives the file its final name, so a reader never
  // finds half a secret.
  bool ok = fchmod(fd, 0600) == 0 && write(fd, text, sizeof(text)) == static_cast<ssize_t>(sizeof(text)) &&
            fsync(fd) == 0;
  close(fd);
  // EEXIST means another process was first. That counts as success, so the caller must read the
  // file back instead of using what was written here.
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    ok = false;
  unlink(temp.c_str());
  return ok;
}

}  // namespace

// The same test as in OwnFolder, but it makes nothing and logs nothing.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR is used directly when it passes the test; otherwise a subfolder of the cache
// folder is taken. Relative values are ignored, and an empty result means that no folder was
// found.
std::string PrivateBaseFolder() {
  std::string runtime = Trimmed(Env("XDG_RUNTIME_DIR"));
  if (!runtime.empty() && runtime[0] == '/') {
    if (IsPrivateFolder(runtime))
      return runtime;
    LogRefused(runtime, "XDG_RUNTIME_DIR is not a private folder of this user");
  }
  std::string cache = Trimmed(Env("XDG_CACHE_HOME"));
  if (cache.empty() || cache[0] != '/') {
    std::string home = Trimmed(Env("HOME"));
    if (home.empty() || home[0] != '/')
      return {};
    cache = home + "/.cache";
  }
  // The cache folder itself may be open to others; only the folder made inside it has to be
  // private.
  MakeParents(cache);
  return FirstOwn(cache, "vocora-private");
}

std::string PrivateNamedFolder(const std::string& name) {
  return FirstOwn(PrivateBaseFolder(), name);
}

std::string MakeFreshPrivateFolder(const std::string& prefix) {
  std::string base = PrivateBaseFolder();
  if (base.empty() || prefix.find('/') != std::string::npos)
    return {};
  std::string path = base + "/" + prefix + "XXXXXX";
  // mkdtemp() replaces the X's in place and creates the folder with mode 0700, so `path` holds the
  // final name afterwards.
  if (!mkdtemp(path.data()))
    return {};
  return path;
}

std::string PlatformStateFolder() {
  return PrivateNamedFolder("vocora-platform");
}

std::string PlatformNameSecret() {
  std::string folder = PlatformStateFolder();
  if (folder.empty())
    return {};
  const std::string path = folder + "/name-secret";
  std::string secret;
  // The first use finds no secret, makes one and reads it back; later uses stop at the first read.
  if (!ReadSecret(path, &secret) && !(MakeSecret(path) && ReadSecret(path, &secret)))
    return {};
  return secret;
}

}  // namespace win
