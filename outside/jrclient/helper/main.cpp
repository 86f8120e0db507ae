// The engine's helper program: started by libjrclient with the DevTools pipe on descriptors 3 and 4, it turns
// the page host's switches into chromium's command line and becomes chromium (exec: same process, same
// descriptors). Only the allowed switches pass; the first argument names the user-data folder.
//   jrclient --jr-user-data-dir=<folder> [switch...]
// Chromium's own output goes to $VOCORA_JRCLIENT_LOG when set, else nowhere.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jrclient/Switches.h>
#include <win/private.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string kDirArg = "--jr-user-data-dir=";
  if (argc < 2 || std::string(argv[1]).rfind(kDirArg, 0) != 0) {
    fprintf(stderr, "jrclient: usage: jrclient --jr-user-data-dir=<folder> [switch...]\n");
    return 2;
  }
  if (fcntl(3, F_GETFD) < 0 || fcntl(4, F_GETFD) < 0) {
    fprintf(stderr, "jrclient: descriptors 3 and 4 must be the DevTools pipe\n");
    return 2;
  }
  std::string userDataDir = std::string(argv[1]).substr(kDirArg.size());
  if (userDataDir.empty() || userDataDir[0] != '/') {
    fprintf(stderr, "jrclient: the user-data folder must be an absolute path\n");
    return 2;
  }
  // The profile holds the session's cookies: made new here, or one of ours that nobody else can enter; never one
  // that another user made first.
  mkdir(userDataDir.c_str(), 0700);
  if (!win::IsPrivateFolder(userDataDir)) {
    fprintf(stderr, "jrclient: the user-data folder is not a private folder of this user\n");
    return 2;
  }
  std::string chromium = jrclient::FindChromium();
  if (chromium.empty()) {
    fprintf(stderr, "jrclient: no chromium found (set VOCORA_CHROMIUM or put chromium on PATH)\n");
    return 127;
  }
  std::vector<std::string> args = {chromium};
  for (std::string& a : jrclient::BaseChromiumArgs(userDataDir))
    args.push_back(std::move(a));
  for (int i = 2; i < argc; ++i) {
    if (jrclient::ClassifySwitch(argv[i]) != jrclient::SwitchUse::kPass)
      continue;
    std::string form = jrclient::ChromiumForm(argv[i]);
    if (!form.empty())
      args.push_back(form);
  }

  const char* log = getenv("VOCORA_JRCLIENT_LOG");
  int out = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }
  std::vector<char*> argvOut;
  for (std::string& a : args)
    argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  execv(chromium.c_str(), argvOut.data());
  return 127;
}
