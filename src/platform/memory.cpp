#include "platform/memory.h"

#include <cstdlib> // defines __GLIBC__ on glibc

// Under AddressSanitizer its own allocator serves every allocation and glibc's arenas are never
// set up: trimming them reads state that does not exist.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define MORVELTA_GLIBC_MALLOC 1
#include <malloc.h>
#endif

namespace morvelta::platform {

void limitar_arenas() {
#if defined(MORVELTA_GLIBC_MALLOC)
    // Two arenas keep the request threads and the job threads from all queueing on one lock,
    // while what a finished job freed stays where the next one reuses it: with eight (one per
    // job slot) ten big analyses in a row left 190 MB resident after the trim, with two 26 MB.
    constexpr int ARENAS = 2;
    mallopt(M_ARENA_MAX, ARENAS);
#endif
}

void devolver_memoria_livre() {
#if defined(MORVELTA_GLIBC_MALLOC)
    malloc_trim(0);
#endif
}

} // namespace morvelta::platform
