# Shared compile settings: every target links this INTERFACE target privately.
add_library(standard_settings INTERFACE)
target_compile_features(standard_settings INTERFACE cxx_std_20)
# Designated initializers that leave fields at their defaults are idiomatic for our records.
target_compile_options(standard_settings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(MORVELTA_WERROR)
  target_compile_options(standard_settings INTERFACE -Werror)
endif()
if(MORVELTA_SANITIZE)
  target_compile_options(standard_settings INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(standard_settings INTERFACE -fsanitize=address,undefined)
endif()
if(MORVELTA_TSAN)
  if(MORVELTA_SANITIZE)
    message(FATAL_ERROR "MORVELTA_TSAN and MORVELTA_SANITIZE cannot be combined")
  endif()
  # -O1 runs the instrumented tests a few times faster than -O0, every access still seen. At -O1
  # and above, with the instrumentation, GCC 12 warns falsely of mismatched new and delete in
  # Asio's coroutine frames (its own operator new and delete); the AddressSanitizer build checks
  # real mismatches at run time. GCC also warns that the sanitizer does not model the
  # std::atomic_thread_fence of Asio's handler memory (a false report it caused would go in
  # scripts/tsan.supp, with its reason; none has come).
  target_compile_options(standard_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1
                         -Wno-mismatched-new-delete -Wno-tsan)
  target_link_options(standard_settings INTERFACE -fsanitize=thread)
endif()
if(MORVELTA_PACKAGED)
  target_compile_definitions(standard_settings INTERFACE MORVELTA_PACKAGED=1)
endif()
if(WIN32)
  # Windows 10 is the oldest system served: its API (and Asio's use of it) without guessing.
  target_compile_definitions(standard_settings INTERFACE _WIN32_WINNT=0x0A00)
  # Asio's class for its internal threads (the IOCP loop's timer thread among them) follows
  # _POSIX_THREADS, which mingw-w64 defines only once <pthread.h> is read (the standard <mutex>
  # and <thread> read it): a file that included Asio first built the loop's inline code on
  # win_thread, the others on posix_thread, and the linker kept one copy of each function from
  # either, so a thread made as one class was joined and freed as the other and the heap broke.
  # Every file gets posix_thread (its mutexes, events and thread-local slots stay Windows').
  target_compile_definitions(standard_settings INTERFACE ASIO_HAS_PTHREADS=1)
endif()
find_package(Threads REQUIRED)
target_link_libraries(standard_settings INTERFACE Threads::Threads)

# morvelta_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>])
# Makes the static library morvelta_<name> from every .cpp of the folder (and detail/), with
# src/ on the include path, and, when tests/ holds *_test.cpp files, the test binary
# <name>_tests registered with CTest. Modules include each other as "<module>/<header>.h".
function(morvelta_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
  if(NOT srcs)
    # a header-only module still gets a library target for its link line
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(morvelta_${name} STATIC ${srcs})
  target_include_directories(morvelta_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(morvelta_${name} PUBLIC ${M_DEPS} PRIVATE standard_settings)
  if(MORVELTA_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tsrcs)
      add_executable(${name}_tests ${tsrcs})
      target_link_libraries(${name}_tests PRIVATE morvelta_${name} ${M_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main standard_settings)
      target_compile_definitions(${name}_tests PRIVATE
        MORVELTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        MORVELTA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      add_test(NAME ${name} COMMAND ${name}_tests)
      set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()

# Third-party libraries, found in one place so every module links them the same way.
if(WIN32)
  # The Windows build links every library statically (cmake/mingw-w64-x86_64.cmake): an import
  # library (libz.dll.a, libpthread.dll.a) would pull in a DLL, or a second pthread_create.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(MV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(MV_XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(MV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(MV_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(MV_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(MV_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(MV_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MV_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(MV_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(MV_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(simdjson REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(mv_httplib INTERFACE)
target_link_libraries(mv_httplib INTERFACE PkgConfig::MV_HTTPLIB)
if(WIN32)
  # Winsock keeps the backlog of the first listen (a second one cannot raise it), and the
  # library's default of 5 would drop bursts of connections.
  target_compile_definitions(mv_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=512)
  # As Debian's build of the library: answers are compressed for clients that accept gzip.
  target_compile_definitions(mv_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
  target_link_libraries(mv_httplib INTERFACE PkgConfig::MV_ZLIB)
endif()
add_library(mv_xlsxwriter INTERFACE)
target_link_libraries(mv_xlsxwriter INTERFACE PkgConfig::MV_XLSXWRITER)
add_library(mv_sodium INTERFACE)
target_link_libraries(mv_sodium INTERFACE PkgConfig::MV_SODIUM)
add_library(mv_zip INTERFACE)
target_link_libraries(mv_zip INTERFACE PkgConfig::MV_ZIP)
add_library(mv_utf8proc INTERFACE)
target_link_libraries(mv_utf8proc INTERFACE PkgConfig::MV_UTF8PROC)
add_library(mv_sqlite INTERFACE)
target_link_libraries(mv_sqlite INTERFACE PkgConfig::MV_SQLITE)
add_library(mv_curl INTERFACE)
target_link_libraries(mv_curl INTERFACE PkgConfig::MV_CURL)
if(WIN32)
  # The static libcurl needs zlib after it on the link line; its pkg-config data puts zlib's
  # archive among the linker options at the front, where it resolves nothing.
  target_link_libraries(mv_curl INTERFACE PkgConfig::MV_ZLIB)
endif()
add_library(mv_expat INTERFACE)
target_link_libraries(mv_expat INTERFACE PkgConfig::MV_EXPAT)
add_library(mv_zlib INTERFACE)
target_link_libraries(mv_zlib INTERFACE PkgConfig::MV_ZLIB)
add_library(mv_deflate INTERFACE)
target_link_libraries(mv_deflate INTERFACE PkgConfig::MV_DEFLATE)
add_library(mv_simdjson INTERFACE)
target_link_libraries(mv_simdjson INTERFACE simdjson::simdjson)
add_library(mv_json INTERFACE)
target_link_libraries(mv_json INTERFACE nlohmann_json::nlohmann_json)
# Standalone Asio (header only) with C++20 coroutines.
add_library(mv_asio INTERFACE)
target_compile_definitions(mv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# GTK 3 and WebKitGTK: the native window of the platform module (Linux layer).
add_library(mv_gtk INTERFACE)
if(NOT WIN32)
  pkg_check_modules(MV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(mv_gtk INTERFACE PkgConfig::MV_GTK)
endif()
