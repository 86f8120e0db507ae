// Nothing but a version record (added by the build) and one export to load.
extern "C" int VersionedModuleAnswer() {
  return 42;
}
