// The slot of a built-in network transport. This library carries none: hosts
// bring their own table, or select the scripted fake.
#include "quor_internal.h"

const brenvik_io *quor_io_curl() { return nullptr; }
