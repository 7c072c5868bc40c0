// A module that opens but lacks the viewer's entry.

extern "C" __attribute__((visibility("default"))) int tarvelinco_otra_cosa() { return 7; }
