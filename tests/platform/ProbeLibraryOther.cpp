// Loaded by the library tests after the first probe is let go: a function the first one lacks.
extern "C" __attribute__((visibility("default"))) int PelinorOtherProbeAnswer() { return 7; }
