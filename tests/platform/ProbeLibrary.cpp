// Loaded by the library tests: one exported function with a known answer.
extern "C" __attribute__((visibility("default"))) int PelinorProbeAnswer() { return 42; }
