/*
 * Reports a thread-check failure on stderr, flushing before abort so the message is not lost.
 */
#include "engine/core/owner_thread.h"

#include <cstdio>
#include <cstdlib>

namespace qev {

void OwnerThread::Fail(const char* where) {
  std::fprintf(stderr, "qev: %s called off the engine's I/O thread\n", where);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qev
