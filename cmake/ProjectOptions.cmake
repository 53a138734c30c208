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

# glimmerbox_add_tests(<target> <sources...> LIBS <libs...>)
# One GoogleTest executable per component; every case is registered with CTest.
function(glimmerbox_add_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# glimmerbox_add_fuzzer(<name> <sources...> LIBS <libs...>)
function(glimmerbox_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY GLIMMERBOX_FUZZERS ${name})
endfunction()
