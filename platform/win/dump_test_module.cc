// A small library the dump tests' target loads, so a dump's module list has
// a known library beside the program.
extern "C" __attribute__((visibility("default"))) int zc_dump_test_module_value(int x) { return x * 7 + 1; }
