# Compiler settings shared by every target of the project.

if(GLIMMERBOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
endif()
if(GLIMMERBOX_WERROR)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()

# Precompiled headers of the test programs: GoogleTest and the standard and Qt headers
# that most test sources include. A folder precompiles them once, in one test
# program, and its other programs with the same Qt modules reuse that one; GCC refuses a
# header precompiled with other flags (-Winvalid-pch), so a wrong reuse fails the build.
set(GLIMMERBOX_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstring> <filesystem> <functional>
  <memory> <string> <vector>)
set(GLIMMERBOX_QT_TEST_PCH_HEADERS ${GLIMMERBOX_TEST_PCH_HEADERS}
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QObject> <QSignalSpy>
  <QString> <QTemporaryDir> <QTest> <QVariant>)

# Sources per batch of a unity-built test program: larger batches save more CPU time but
# leave fewer steps to run side by side.
set(GLIMMERBOX_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity-built test program")

# Compile options of the test programs' own sources only, after the build type's: the
# code they test, and the test-support libraries that render fixtures, keep the build
# type's optimisation.
set(GLIMMERBOX_TEST_COMPILE_OPTIONS "" CACHE STRING
  "Extra compile options for the test programs' own sources (a list)")

# glimmerbox_add_tests(<target> <sources...> LIBS <libs...>)
# One GoogleTest executable per component; every case is registered with CTest.
function(glimmerbox_add_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  target_compile_options(${target} PRIVATE ${GLIMMERBOX_TEST_COMPILE_OPTIONS})
  if(GLIMMERBOX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${GLIMMERBOX_UNITY_BATCH_SIZE})
    # In a batch every test source but the first counts as a header, so a test class
    # derived from a fixture in an anonymous namespace would warn; each program is
    # still linked from its own objects only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# glimmerbox_add_fuzzer(<name> <sources...> LIBS <libs...>)
function(glimmerbox_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY GLIMMERBOX_FUZZERS ${name})
endfunction()
