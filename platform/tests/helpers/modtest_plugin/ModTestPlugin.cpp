// Exports looked up by name in the module tests.
extern "C" {
__attribute__((visibility("default"))) int ModTestAnswer() { return 42; }
__attribute__((visibility("default"))) int ModTestValue = 7;
}
