#include "platform/memory.h"

#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvelta::platform {

namespace {

// Two arenas keep the request threads and the job threads from queueing on one lock, while
// what a finished job freed stays in a place the next one reuses.
constexpr int ARENAS = 2;

} // namespace

void limitar_arenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, ARENAS);
#endif
}

void devolver_memoria_livre() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace morvelta::platform
