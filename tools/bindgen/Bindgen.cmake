# karvona_bindgen(<sources-var> PREFIX <include path> TABLES <.tbl/.set files>
#                 [IMPORTS <files>] [IMPORT_PREFIX <include path>]
#                 [INTERFACES <header name>] [INDEX <stem>:<function>] [DICT <file name>])
#
# Runs tools/bindgen at build time. Outputs go to <build>/generated/<PREFIX>,
# which is included as "<PREFIX>/<Module>.h"; the generator rewrites only the
# files whose text changed, so an edited table recompiles only its module.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KARVONA_BINDGEN "${CMAKE_CURRENT_LIST_DIR}/bindgen.py")

function(karvona_bindgen sources_var)
  cmake_parse_arguments(ARG "" "PREFIX;IMPORT_PREFIX;INTERFACES;INDEX;DICT" "TABLES;IMPORTS" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/generated/${ARG_PREFIX}")
  set(outputs "")
  set(sources "")
  set(options "")
  foreach(table ${ARG_TABLES})
    if(table MATCHES "\\.tbl$")
      get_filename_component(module "${table}" NAME_WLE)
      list(APPEND outputs "${out}/${module}.h" "${out}/${module}.cpp")
      list(APPEND sources "${out}/${module}.cpp")
    endif()
  endforeach()
  if(ARG_INTERFACES)
    list(APPEND outputs "${out}/${ARG_INTERFACES}")
    list(APPEND options --interfaces "${ARG_INTERFACES}")
  endif()
  if(ARG_INDEX)
    string(REGEX REPLACE ":.*" "" stem "${ARG_INDEX}")
    list(APPEND outputs "${out}/${stem}.h" "${out}/${stem}.cpp")
    list(APPEND sources "${out}/${stem}.cpp")
    list(APPEND options --index "${ARG_INDEX}")
  endif()
  if(ARG_DICT)
    list(APPEND outputs "${out}/${ARG_DICT}")
    list(APPEND options --dict "${out}/${ARG_DICT}")
  endif()
  if(ARG_IMPORTS)
    list(APPEND options --import-prefix "${ARG_IMPORT_PREFIX}" --import ${ARG_IMPORTS})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter "${KARVONA_BINDGEN}" --out "${out}" --prefix "${ARG_PREFIX}" ${options}
            -- ${ARG_TABLES}
    DEPENDS ${ARG_TABLES} ${ARG_IMPORTS} "${KARVONA_BINDGEN}"
    COMMENT "Generating bindings in ${ARG_PREFIX}"
    VERBATIM)
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
