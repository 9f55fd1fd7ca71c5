// quor_io_fake: the scripted fake transport.
#ifndef QUOR_IO_FAKE_H
#define QUOR_IO_FAKE_H

#include "brenvik-io.h"

// The scripted fake, the one transport the library carries.
const brenvik_io *quor_io_fake();

#endif  // QUOR_IO_FAKE_H
