# One way to declare a target. Every deliverable, stand-in, test, benchmark and fuzz target goes through these.
#
#   vocora_add_library(Name [MODULE|STATIC|OBJECT] [SOURCES f...] [SOURCE_DIRS d...] [LINK t...] [PRIVATE_LINK t...])
#   vocora_add_program(Name [SOURCES f...] [SOURCE_DIRS d...] [LINK t...])
#   vocora_add_test(Name [SOURCES f...] [SOURCE_DIRS d...] [LINK t...] [ENV K=V...] [LABELS l...] [NO_DISCOVER])
#   vocora_add_fuzz(name [SOURCES f...] [SOURCE_DIRS d...] [LINK t...] [CORPUS dir])   (see below)
#   vocora_render_svg(out_var SOURCE_DIR dir OUTPUT_DIR dir)   (artwork, cmake/VocoraArtwork.cmake)
#
# SOURCE_DIRS are globbed for *.cpp/*.c (relative to the current folder). A library gets include/ as its public
# include folder and its own folder as a private one. An OBJECT library is compiled once, position independent,
# and its objects go into every target that links it directly (code shared by two deliverables).

if(VOCORA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VOCORA_FUZZ needs clang (cmake --preset fuzz)")
endif()
if(VOCORA_FUZZ AND NOT VOCORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOCORA_FUZZ brings its own sanitizers: leave VOCORA_SANITIZE empty")
endif()

function(vocora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false overlaps inside std::string at -O2 (-Wrestrict); they are not in our code.
    # A class object (a CString) passed through "..." prints garbage: make it an error.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wconditionally-supported)
  endif()
  if(VOCORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(vocora_sanitize target)
  if(VOCORA_FUZZ)
    # The fuzz build instruments every target alike, so ASan sees the libraries' reads and writes and the
    # fuzzer their branches. The sanitizer runtimes go into the programs; libraries leave those symbols to them.
    target_compile_options(${target} PRIVATE -fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -fsanitize=address)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
  elseif(VOCORA_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(VOCORA_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

function(_vocora_collect out)
  cmake_parse_arguments(A "" "" "SOURCES;SOURCE_DIRS" ${ARGN})
  set(files ${A_SOURCES})
  foreach(d ${A_SOURCE_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Every library (not static) and program carries a version record: four 16-bit numbers and a product name in
# an ELF section "vocora_version", read back from the file by the version functions of CantixCommon (no loading
# needed, so programs work as well as libraries). The project's version is the default;
#   vocora_version_record(target MAJOR MINOR PATCH BUILD PRODUCT)
# sets a target's own. Record layout (little-endian, 128 bytes): "VOCORAV1", u16 major, minor, patch, build,
# u16 product length in bytes, then the product name in UTF-8 (at most 110 bytes), zero-filled.
function(vocora_version_record target major minor patch build product)
  set_target_properties(${target} PROPERTIES VOCORA_VERSION "${major},${minor},${patch},${build}"
                                             VOCORA_PRODUCT "${product}")
  string(LENGTH "${product}" len)
  if(len GREATER 110)
    message(FATAL_ERROR "vocora_version_record: product name of ${target} too long")
  endif()
  set_target_properties(${target} PROPERTIES VOCORA_PRODUCT_LENGTH ${len})
endfunction()

function(_vocora_version_source target)
  set(tweak ${PROJECT_VERSION_TWEAK})
  if(NOT tweak)
    set(tweak 0)
  endif()
  vocora_version_record(${target} ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
                        ${tweak} "${PROJECT_NAME}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp)
  set(p "$<TARGET_PROPERTY:${target},VOCORA_PRODUCT>")
  file(GENERATE OUTPUT ${out} CONTENT "/* Generated: the version record of ${target}. */
struct vocora_version_record_t {
  char magic[8];
  unsigned short numbers[4];
  unsigned short product_length;
  char product[110];
};
__attribute__((section(\"vocora_version\"), used)) static const struct vocora_version_record_t vocora_version_record = {
  {'V','O','C','O','R','A','V','1'},
  {$<TARGET_PROPERTY:${target},VOCORA_VERSION>},
  $<TARGET_PROPERTY:${target},VOCORA_PRODUCT_LENGTH>,
  \"${p}\"
};
")
  target_sources(${target} PRIVATE ${out})
endfunction()

function(vocora_add_library name)
  cmake_parse_arguments(A "MODULE;STATIC;OBJECT" "" "SOURCES;SOURCE_DIRS;LINK;PRIVATE_LINK" ${ARGN})
  _vocora_collect(files SOURCES ${A_SOURCES} SOURCE_DIRS ${A_SOURCE_DIRS})
  if(A_OBJECT)
    add_library(${name} OBJECT ${files})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set(A_STATIC TRUE)  # no link options and no version record of its own
  elseif(A_MODULE)
    add_library(${name} MODULE ${files})
    set_target_properties(${name} PROPERTIES PREFIX "")
  elseif(A_STATIC)
    add_library(${name} STATIC ${files})
  else()
    add_library(${name} SHARED ${files})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LINK} PRIVATE ${A_PRIVATE_LINK})
  if(NOT A_STATIC)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    _vocora_version_source(${name})
  endif()
  vocora_warnings(${name})
  vocora_sanitize(${name})
endfunction()

function(vocora_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;SOURCE_DIRS;LINK" ${ARGN})
  _vocora_collect(files SOURCES ${A_SOURCES} SOURCE_DIRS ${A_SOURCE_DIRS})
  add_executable(${name} ${files})
  _vocora_version_source(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  vocora_warnings(${name})
  vocora_sanitize(${name})
endfunction()

# Leaks inside outside libraries (fontconfig and the like) that the asan builds do not report.
set(VOCORA_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../testing/lsan.supp)
# Races inside outside libraries' own threads that the tsan builds do not report.
set(VOCORA_TSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../testing/tsan.supp)

# The environment a test process needs under this build's sanitizers (suppressions of outside libraries).
# Tests that are not test programs (Python checks, the journey, corpus replays) run through this command, in a
# HOME, XDG folders, TMPDIR and platform root of their own, as the shared test main gives every test program.
find_program(VOCORA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VOCORA_PYTHON3)
  find_program(VOCORA_PYTHON3 python3 REQUIRED)
endif()
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE _vocora_cmake_dir)
cmake_path(GET _vocora_cmake_dir PARENT_PATH _vocora_source_dir)
set(VOCORA_OWN_HOME ${VOCORA_PYTHON3} -B ${_vocora_source_dir}/testing/own_home.py)

function(vocora_sanitizer_env out)
  set(env "")
  if(VOCORA_SANITIZE STREQUAL "address" OR VOCORA_FUZZ)
    cmake_path(NORMAL_PATH VOCORA_LSAN_SUPPRESSIONS OUTPUT_VARIABLE supp)
    list(APPEND env "LSAN_OPTIONS=suppressions=${supp}:print_suppressions=0")
  elseif(VOCORA_SANITIZE STREQUAL "thread")
    cmake_path(NORMAL_PATH VOCORA_TSAN_SUPPRESSIONS OUTPUT_VARIABLE supp)
    list(APPEND env "TSAN_OPTIONS=suppressions=${supp}:print_suppressions=0")
  endif()
  set(${out} ${env} PARENT_SCOPE)
endfunction()

# A test program: GoogleTest with the shared test main (own temporary HOME, XDG folders and platform root per
# process), every case registered with CTest.
function(vocora_add_test name)
  if(NOT VOCORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "NO_DISCOVER" "" "SOURCES;SOURCE_DIRS;LINK;ENV;LABELS" ${ARGN})
  _vocora_collect(files SOURCES ${A_SOURCES} SOURCE_DIRS ${A_SOURCE_DIRS})
  add_executable(${name} ${files})
  _vocora_version_source(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LINK} vocora_test_main GTest::gtest GTest::gmock Threads::Threads)
  vocora_warnings(${name})
  vocora_sanitize(${name})
  vocora_sanitizer_env(env)
  list(PREPEND env ${A_ENV})
  if(A_NO_DISCOVER)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(A_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
    endif()
  else()
    set(labels)
    if(A_LABELS)
      set(labels LABELS "${A_LABELS}")
    endif()
    # The discovery reads a second environment entry as a property's name, so a discovered test takes one entry
    # at most; the sanitizers' options are built into the test main instead (testing/support/test_main.cpp).
    list(LENGTH A_ENV count)
    if(count GREATER 1)
      message(FATAL_ERROR "${name}: a discovered test takes one ENV entry at most")
    endif()
    # ENVIRONMENT last: the discovery drops an empty value, which must not swallow the next property's name.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${labels} ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# Runs a fuzz program once over every file of a corpus, in a home of its own (see the script).
set(VOCORA_FUZZ_RUNNER ${CMAKE_CURRENT_LIST_DIR}/RunFuzzCorpus.cmake)

# A fuzz target: the program fuzz_<name> from sources that define LLVMFuzzerTestOneInput. Its seed corpus is
# corpus/<name>/ beside the calling CMakeLists.txt (or CORPUS): valid inputs of the format, and every input that
# once crashed or hung the target. The CTest test fuzz_<name> (label "fuzz") runs the program once over each file:
# - fuzz build (-DVOCORA_FUZZ=ON, clang): fuzz_<name> is the libFuzzer program, run with -runs=0 over the files;
# - any other build with VOCORA_TESTS: fuzz_<name> is the same entry point linked with the plain replay main of
#   fuzz/replay/, which takes the same command line (files or folders, -runs=, -timeout=).
# Every other target of the fuzz build is instrumented by vocora_sanitize, so LINK needs nothing special.
function(vocora_add_fuzz name)
  if(NOT VOCORA_FUZZ AND NOT VOCORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;SOURCE_DIRS;LINK" ${ARGN})
  set(target fuzz_${name})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(A_CORPUS)
    cmake_path(ABSOLUTE_PATH A_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE corpus)
  endif()
  file(GLOB_RECURSE seeds LIST_DIRECTORIES false ${corpus}/*)
  if(NOT seeds)
    message(FATAL_ERROR "${target}: no seed corpus in ${corpus}: put valid inputs of its format there")
  endif()
  if(VOCORA_FUZZ)
    vocora_add_program(${target} SOURCES ${A_SOURCES} SOURCE_DIRS ${A_SOURCE_DIRS} LINK ${A_LINK})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    vocora_add_program(${target} SOURCES ${A_SOURCES} SOURCE_DIRS ${A_SOURCE_DIRS}
                       LINK ${A_LINK} vocora_fuzz_replay)
  endif()
  vocora_sanitizer_env(env)
  add_test(NAME ${target}
           COMMAND ${VOCORA_OWN_HOME} ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DCORPUS=${corpus}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}.run -P ${VOCORA_FUZZ_RUNNER})
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/VocoraArtwork.cmake)
