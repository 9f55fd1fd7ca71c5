// libFuzzer entry point of one target, chosen at build time.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return qf::QUOR_FUZZ_TARGET(data, size);
}
