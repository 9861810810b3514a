// The head of AVI files the animation control opens: whatever the bytes, it reads only inside them,
// and a head it accepts has at least one frame.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/aviformat.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlat::AviFacts facts;
  if (QivPlat::ReadAviHead(data, size, facts)) FUZZ_CHECK(facts.frames > 0 && size >= 12 + 8 + 40);
  return 0;
}
