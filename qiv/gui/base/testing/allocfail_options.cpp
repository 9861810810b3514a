// The sanitizer options of test programs whose tests see the allocation-failure path of strings:
// under AddressSanitizer, allocations above 1 GiB fail with null; without it such a request may
// succeed, and the tests that need the failure skip.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
