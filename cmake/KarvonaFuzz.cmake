# Fuzz targets. Each fuzz/<name>_fuzz.cpp defines the target's harness
# (fuzz/FuzzTarget.h); from it come
#  - <name>_replay in every build: the harness with a main that feeds it
#    files, run by the CTest fuzz.<name>.Replay (label fuzz) over
#    fuzz/corpus/<name> and fuzz/regress/<name>, and by tools/check;
#  - with KARVONA_FUZZ, the libFuzzer executable <name>_fuzz, and its
#    dictionary as <build>/fuzz/<name>.dict for tools/fuzz/run.sh.
# Both land in <build>/fuzz.
#   karvona_fuzz_target(<name> DEPS <libs...> [SOURCE <file>] [DICT <files...>]
#                       [TEST_ONLY])
# SOURCE defaults to fuzz/<name>_fuzz.cpp, DICT to fuzz/dict/<name>.dict
# when that file exists; several DICT files are joined into one. A TEST_ONLY target gets only its replay driver,
# for tests of the tools.
function(karvona_fuzz_target name)
  cmake_parse_arguments(ARG "TEST_ONLY" "SOURCE" "DEPS;DICT" ${ARGN})
  set(fuzz_dir "${PROJECT_SOURCE_DIR}/fuzz")
  if(NOT ARG_SOURCE)
    set(ARG_SOURCE "${fuzz_dir}/${name}_fuzz.cpp")
  endif()
  if(NOT ARG_DICT AND EXISTS "${fuzz_dir}/dict/${name}.dict")
    set(ARG_DICT "${fuzz_dir}/dict/${name}.dict")
  endif()

  add_executable(${name}_replay "${ARG_SOURCE}" "${fuzz_dir}/ReplayMain.cpp")
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
  target_include_directories(${name}_replay PRIVATE "${PROJECT_SOURCE_DIR}")
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
  karvona_warnings(${name}_replay)
  if(ARG_TEST_ONLY)
    return()
  endif()
  add_test(NAME fuzz.${name}.Replay
    COMMAND ${name}_replay "${fuzz_dir}/corpus/${name}" "${fuzz_dir}/regress/${name}")
  set_tests_properties(fuzz.${name}.Replay PROPERTIES LABELS fuzz)

  if(KARVONA_FUZZ)
    add_executable(${name}_fuzz "${ARG_SOURCE}" "${fuzz_dir}/FuzzEntry.cpp")
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
    target_include_directories(${name}_fuzz PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
    karvona_warnings(${name}_fuzz)
    if(ARG_DICT)
      # Copied after linking: a generated dictionary exists once the
      # libraries the target links are built.
      string(REPLACE ";" "|" dict_files "${ARG_DICT}")
      add_custom_command(TARGET ${name}_fuzz POST_BUILD
        COMMAND ${CMAKE_COMMAND} "-DINPUTS=${dict_files}" "-DOUTPUT=${PROJECT_BINARY_DIR}/fuzz/${name}.dict"
                -P "${PROJECT_SOURCE_DIR}/cmake/KarvonaJoinFiles.cmake"
        VERBATIM)
    endif()
    add_dependencies(fuzz_targets ${name}_fuzz ${name}_replay)
  endif()
endfunction()
