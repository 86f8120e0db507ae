// av_faststart <MP4>: the fast-start rewrite in place, exit 0 on success.
#include <win/file.h>

#include "file/CMp4FastStart.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  return CMp4FastStart::Rewrite(win::FromNativePath(argv[1])) ? 0 : 1;
}
