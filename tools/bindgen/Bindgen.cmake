# karvona_bindgen(<sources-var> PREFIX <include path> TABLES <.tbl/.set files>
#                 [IMPORTS <files>] [IMPORT_PREFIX <include path>]
#                 [INTERFACES <header name>] [INDEX <stem>:<function>] [DICT <file name>]
#                 [PUBLIC_HEADERS])
#
# Runs tools/bindgen at build time. Outputs go to <build>/generated/<PREFIX>,
# which is included as "<PREFIX>/<Module>.h"; the generator rewrites only the
# files whose text changed, so an edited table recompiles only its module.
# PUBLIC_HEADERS lists the generated headers (as included) in the global
# property KARVONA_GENERATED_PUBLIC_HEADERS, for the header hygiene test.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KARVONA_BINDGEN "${CMAKE_CURRENT_LIST_DIR}/bindgen.py")
set(KARVONA_BINDGEN_UNIT_SIZE 8 CACHE STRING "Binding modules compiled per translation unit")

function(karvona_bindgen sources_var)
  cmake_parse_arguments(ARG "PUBLIC_HEADERS" "PREFIX;IMPORT_PREFIX;INTERFACES;INDEX;DICT" "TABLES;IMPORTS" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/generated/${ARG_PREFIX}")
  set(outputs "")
  set(sources "")
  set(options --unit-size ${KARVONA_BINDGEN_UNIT_SIZE})
  # Modules are compiled in units of KARVONA_BINDGEN_UNIT_SIZE, in table
  # order, as the generator groups them.
  set(in_unit ${KARVONA_BINDGEN_UNIT_SIZE})
  set(unit 0)
  foreach(table ${ARG_TABLES})
    if(table MATCHES "\\.tbl$")
      get_filename_component(module "${table}" NAME_WLE)
      list(APPEND outputs "${out}/${module}.h" "${out}/${module}.cpp")
      if(in_unit EQUAL KARVONA_BINDGEN_UNIT_SIZE)
        math(EXPR unit "${unit} + 1")
        set(in_unit 0)
        list(APPEND outputs "${out}/BindingUnit${unit}.cpp")
        list(APPEND sources "${out}/BindingUnit${unit}.cpp")
      endif()
      math(EXPR in_unit "${in_unit} + 1")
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
  if(ARG_PUBLIC_HEADERS)
    foreach(output ${outputs})
      if(output MATCHES "\\.h$")
        file(RELATIVE_PATH header "${PROJECT_BINARY_DIR}/generated" "${output}")
        set_property(GLOBAL APPEND PROPERTY KARVONA_GENERATED_PUBLIC_HEADERS "${header}")
      endif()
    endforeach()
  endif()
  # Binding code is large and uniform: line tables are all a debugger needs
  # of it, and they keep objects and link times small.
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug,RelWithDebInfo>:-g1>")
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
