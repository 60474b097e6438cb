#pragma once
// How the process hands freed memory back to the system. glibc keeps what a thread frees in
// that thread's arena (up to eight per core), so a server whose jobs read hundreds of megabytes
// on short-lived threads grows with every job unless the arenas are few and trimmed. Windows'
// heap returns freed pages by itself: there both calls do nothing.

namespace morvelta::platform {

/// Bounds the allocator's arenas (glibc: M_ARENA_MAX); call once at start, before threads.
void limitar_arenas();

/// Returns the free pages of every arena to the system (glibc: malloc_trim(0)).
void devolver_memoria_livre();

} // namespace morvelta::platform
