// A framework module without orbUnload: the loader refuses it.
#include <orbModule/orbModule.h>

extern "C" {
__attribute__((visibility("default"))) int orbRegisterHostFuncs(RuntimeHost*) { return 1; }
__attribute__((visibility("default"))) int orbRegisterModuleFuncs(void*) { return 1; }
__attribute__((visibility("default"))) int orbLoad() { return 1; }
}
