// av_faststart <MP4> [<new MP4>]: the fast-start rewrite, in place or into a new file; exit 0 on success.
#include <win/file.h>

#include "file/CMp4FastStart.h"

int main(int argc, char** argv) {
  if (argc == 2)
    return CMp4FastStart::Rewrite(win::FromNativePath(argv[1])) ? 0 : 1;
  if (argc == 3)
    return CMp4FastStart::Rewrite(win::FromNativePath(argv[1]), win::FromNativePath(argv[2])) ? 0 : 1;
  return 2;
}
