# zantrel_embed_assets(TARGET <library> DIST <folder> ICON <png> [DEPENDS <targets...>])
# Compresses every file of DIST into a generated source of TARGET (with the
# script hashes and the raw window icon). The tool runs on every build but
# rewrites its outputs only when the folder or the icon changed.
function(zantrel_embed_assets)
  cmake_parse_arguments(ARG "" "TARGET;DIST;ICON" "DEPENDS" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.bin)
  add_custom_target(${ARG_TARGET}_embed
    COMMAND embed_assets ${ARG_DIST} ${ARG_ICON} ${out_cpp} ${out_bin}
    BYPRODUCTS ${out_cpp} ${out_bin}
    COMMENT "Embedding the interface files of ${ARG_DIST}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${ARG_TARGET}_embed ${ARG_DEPENDS})
  endif()
  target_sources(${ARG_TARGET} PRIVATE ${out_cpp})
  add_dependencies(${ARG_TARGET} ${ARG_TARGET}_embed)
endfunction()
