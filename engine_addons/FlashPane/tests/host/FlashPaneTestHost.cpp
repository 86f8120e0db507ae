// A render channel host for the tests: echoes every Flash message back with the same fields, reports resizes,
// and on command paints a coloured area into the shared surface or reports a failed creation.
#include <PaintService/PaintService.h>
#include <win/process.h>
#include <win/window.h>

#include <string.h>

#include "../FieldTable.h"

using namespace flashtest;

namespace {

// Set by Factory and cleared by OnClose; while it is null, OnMessage drops what arrives.
ServerChannel* g_channel = nullptr;
SIZE g_surface{};

bool OnClose(void*) {
  g_channel = nullptr;
  return true;
}

// The order matters: the surface gets its size, then the pixels, and the painted message goes
// last, so the client hears of the change only after the upload.
void Upload(const Decoded& d) {
  int w = static_cast<int>(d.numbers[0]), h = static_cast<int>(d.numbers[1]);
  if (g_surface.cx != w || g_surface.cy != h) {
    ServerChannelResizeSurface(g_channel, w, h);
    g_surface = SIZE{w, h};
  }
  HPKBITMAP bitmap = CreateSystemBitmap(w, h);
  PKLOCKEDBITS bits{};
  if (LockBitmapBits(bitmap, nullptr, &bits)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The fields are 64-bit, and the cast keeps the low 32 bits, so 0xFF336699 arrives
        // unchanged.
        uint32_t colour = static_cast<uint32_t>(d.numbers[6]);
        memcpy(bits.pBits + static_cast<size_t>(y) * bits.nPitch + x * 4, &colour, 4);
      }
    UnlockBitmapBits(bitmap);
  }
  RECT r{static_cast<LONG>(d.numbers[2]), static_cast<LONG>(d.numbers[3]), static_cast<LONG>(d.numbers[4]),
         static_cast<LONG>(d.numbers[5])};
  // The rectangle is passed on as received, even past the bitmap, so the cutting is left to the
  // channel.
  ServerChannelUploadRect(g_channel, bitmap, &r);
  DeleteBitmap(bitmap);
  CFlashMsgPainted painted(SIZE{w, h});
  ServerChannelSend(g_channel, &painted);
}

bool OnMessage(void*, unsigned id, CRenderReader* reader) {
  if (!g_channel)
    return false;
  // Handled before decoding, as this command needs no fields.
  if (id == kFailCreate)
    return ServerChannelNotifyCreateFailed(g_channel);
  Decoded d = Decode(id, reader);
  if (!d.complete)
    return false;
  if (id == kUpload) {
    Upload(d);
    return true;
  }
  CEcho echo(d);
  return ServerChannelSend(g_channel, &echo);
}

bool OnResize(void*, int width, int height) {
  Decoded d;
  d.id = kResized;
  d.numbers = {width, height};
  CEcho echo(d);
  return ServerChannelSend(g_channel, &echo);
}

// The first member is null because the callbacks ignore their void* argument and work on the
// globals.
const FlashHostCallbacks kCallbacks = {nullptr, &OnClose, &OnMessage, &OnResize};

const FlashHostCallbacks* Factory(ServerChannel* channel) {
  g_channel = channel;
  return &kCallbacks;
}

}  // namespace

int main() {
  CreateServerChannel("FlashService", 2, &Factory);
  if (!InitServerByCommandLine(2, GetCommandLineW()))
    return 3;
  MSG msg;
  // Stops on WM_QUIT, which gives 0, and on an error, which gives -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyServerChannel(2);
  return 0;
}
