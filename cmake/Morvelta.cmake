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
if(MORVELTA_PACKAGED)
  target_compile_definitions(standard_settings INTERFACE MORVELTA_PACKAGED=1)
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
