// nmVocoraBS: started by the browser for the product's extension, whose origin alone its manifest allows. It
// reads no command line and writes no log; it ends when the browser closes its input.
#include <signal.h>
#include <unistd.h>

#include <win/com.h>

#include "src/CNativeHost.h"

int main() {
  // A browser that went away must not end us in the middle of a reply: the write just fails.
  signal(SIGPIPE, SIG_IGN);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 0;
  nmvocorabs::CNativeHost host(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  host.Run();
  CoUninitialize();
  return 0;
}
