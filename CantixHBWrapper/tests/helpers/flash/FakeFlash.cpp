// A module standing for the Flash control's file: only its version record matters (added by the build).
extern "C" int FakeFlashAnswer() {
  return 8;
}
