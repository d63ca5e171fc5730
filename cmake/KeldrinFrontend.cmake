# Builds the front end and compiles it into the app as an asset table (see src/platform/asset_table.h).
include_guard(GLOBAL)

# The generator itself is tools/keldrin-embed-assets.

# keldrin_embed_site(<output .cpp> <C++ namespace> <site folder> [<files it depends on>...])
# Generates the asset table of every file in the site folder into the namespace's `assets`.
function(keldrin_embed_site output name_space site)
  add_custom_command(
    OUTPUT ${output}
    COMMAND keldrin-embed-assets ${site} ${output} ${name_space}
    DEPENDS keldrin-embed-assets ${ARGN}
    COMMENT "Embedding ${site}"
    VERBATIM)
endfunction()

set(KELDRIN_FRONTEND_DIST "" CACHE PATH
    "A built front end to embed instead of building frontend/ (empty: run npm run build in frontend/)")

# keldrin_frontend_assets(<output .cpp>): the app's own table, in keldrin::embedded.
function(keldrin_frontend_assets output)
  if(KELDRIN_FRONTEND_DIST)
    file(GLOB_RECURSE site_files CONFIGURE_DEPENDS ${KELDRIN_FRONTEND_DIST}/*)
    keldrin_embed_site(${output} keldrin::embedded ${KELDRIN_FRONTEND_DIST} ${site_files})
    return()
  endif()

  find_program(KELDRIN_NPM npm REQUIRED)
  set(frontend ${PROJECT_SOURCE_DIR}/frontend)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*)
  file(GLOB configs CONFIGURE_DEPENDS ${frontend}/index.html ${frontend}/package.json ${frontend}/package-lock.json
       ${frontend}/vite.config.* ${frontend}/tsconfig*.json)
  # The front end takes its version from the project's CMakeLists.txt.
  list(APPEND configs ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend-build.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${frontend}/dist/index.html
    # npm run build, skipped when frontend/dist is already built from the same sources (by another
    # configuration, or by the test command's front-end stage).
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/frontend_build.sh
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${frontend}
    DEPENDS ${sources} ${configs}
    COMMENT "Building the front end (scripts/frontend_build.sh)"
    USES_TERMINAL
    VERBATIM)
  # dist/index.html too, so that a front end rebuilt by hand is embedded again.
  keldrin_embed_site(${output} keldrin::embedded ${frontend}/dist ${stamp} ${frontend}/dist/index.html)
endfunction()
