# Helpers shared by every folder's CMakeLists.txt.

# Warnings are on for our own targets everywhere; they become errors only
# where asked (the project's presets do), so a plain build with another
# compiler or build type is never stopped by a new warning.
option(KARVONA_WERROR "Treat warnings in the project's own targets as errors" OFF)

function(karvona_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KARVONA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s
# operator+(const char*, std::string&&) (GCC bug 105329, fixed in GCC 13): a
# false positive. This silences that one warning for the files named, which
# must belong to a target of the calling folder, and only for GCC before 13.
function(karvona_gcc12_false_restrict)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>")
endfunction()

# One static library per source folder: every .cpp of the folder.
#   karvona_library(<target> DEPS <libs...>)
# Every dependency must be a target defined already: folders are added
# bottom up, so a dependency on a later library is an upward one, which
# would let the static libraries grow a cycle.
function(karvona_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "karvona_library(${target}): dependency \"${dep}\" is not defined yet; "
        "a library depends only on libraries added before it (upward dependency refused)")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    # A folder with headers only (or none yet) still gives a target to link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  karvona_warnings(${target})
endfunction()

# One GoogleTest program per tests/ folder. The folder path relative to
# tests/ gives the CTest prefix and label: tests/platform/rtl gives
# "platform.rtl.<Suite>.<Case>" with label "platform.rtl".
#   karvona_test_folder([SERIAL] DEPS <libs...> [LABELS <extra labels...>])
function(karvona_test_folder)
  cmake_parse_arguments(ARG "SERIAL" "" "DEPS;LABELS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "." dotted "${rel}")
  string(REPLACE "/" "_" target "tests_${rel}")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  # Each case ends at a safe point (frees its handlers asked for are
  # carried out), as a game's frame does.
  add_executable(${target} ${sources} "${PROJECT_SOURCE_DIR}/tests/support/SafePointAfterEachCase.cpp")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KARVONA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  karvona_warnings(${target})
  set(environment "")
  if("gl" IN_LIST ARG_LABELS)
    # Headless machines have no GPU; pin Mesa to its software rasteriser so
    # read-back pixels are the same everywhere.
    list(APPEND environment "LIBGL_ALWAYS_SOFTWARE=1")
    if(KARVONA_GL_TEST_PRELOAD)
      # Sanitizer builds: the driver keeps caches in its globals and is
      # unloaded by eglTerminate, so the leak check at exit would see them
      # as lost. Preloaded, it stays mapped and they stay reachable.
      list(APPEND environment "LD_PRELOAD=${KARVONA_GL_TEST_PRELOAD}")
    endif()
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${dotted}."
    DISCOVERY_MODE PRE_TEST)
  # gtest_discover_tests flattens list-valued PROPERTIES into the name/value
  # pairs that follow, so set the lists on the discovered tests afterwards.
  set(labels ${dotted} ${ARG_LABELS})
  set(properties "LABELS [==[${labels}]==]")
  if(environment)
    string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
  endif()
  if(ARG_SERIAL)
    # Tests that watch a program run in real time: they run alone, so that
    # the rest of the suite does not slow the frames they wait for.
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# A Google Benchmark program from its source files in bench/, part of the
# target "benchmarks" that the bench build preset builds. Programs without a
# main() of their own get the library's.
function(karvona_benchmark target source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  karvona_warnings(${target})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${target})
endfunction()
