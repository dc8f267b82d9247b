# The demo program finds its files in "assets" beside its executable: copy
# the committed assets/ there for a target of the calling folder, file by
# file, so an edited asset is copied again on the next build.
#   karvona_demo_assets_beside(<target>)
function(karvona_demo_assets_beside target)
  file(GLOB assets CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/assets/*")
  set(copies "")
  foreach(asset IN LISTS assets)
    get_filename_component(name "${asset}" NAME)
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/assets/${name}")
    add_custom_command(OUTPUT "${copy}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${asset}" "${copy}"
      DEPENDS "${asset}" VERBATIM)
    list(APPEND copies "${copy}")
  endforeach()
  add_custom_target(${target}_assets DEPENDS ${copies})
  add_dependencies(${target} ${target}_assets)
endfunction()
