# The built pages, each compressed with Brotli into the executable. The table is regenerated
# whenever a file of dist/ changes.
set(TARNO_DIST_DIR ${CMAKE_SOURCE_DIR}/apps/desktop/dist)
file(GLOB_RECURSE TARNO_DIST_FILES CONFIGURE_DEPENDS ${TARNO_DIST_DIR}/*)
if(NOT TARNO_DIST_FILES)
  message(FATAL_ERROR "No built pages in ${TARNO_DIST_DIR}: run `npm run build` (scripts/build does)")
endif()
set(TARNO_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/assets)
# The system's Python, which has the Debian Brotli module (scripts/apt-packages.txt); another
# Python found first on PATH may not.
find_program(TARNO_ASSET_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARNO_ASSET_PYTHON)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(TARNO_ASSET_PYTHON ${Python3_EXECUTABLE})
endif()
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_custom_command(
  OUTPUT ${TARNO_ASSETS_OUT}/asset_table.cpp ${TARNO_ASSETS_OUT}/assets.S ${TARNO_ASSETS_OUT}/assets.bin
  COMMAND ${TARNO_ASSET_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/embed-assets.py ${TARNO_DIST_DIR} ${TARNO_ASSETS_OUT}
  DEPENDS ${TARNO_DIST_FILES} ${CMAKE_SOURCE_DIR}/scripts/embed-assets.py
  COMMENT "Embedding the built pages"
  VERBATIM)
add_library(tarno_assets STATIC ${TARNO_ASSETS_OUT}/asset_table.cpp ${TARNO_ASSETS_OUT}/assets.S)
target_include_directories(tarno_assets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# Whoever reads the table decompresses it.
target_link_libraries(tarno_assets PUBLIC PkgConfig::BROTLIDEC)
set_target_properties(tarno_assets PROPERTIES LINKER_LANGUAGE CXX)
set_source_files_properties(${TARNO_ASSETS_OUT}/assets.S PROPERTIES OBJECT_DEPENDS ${TARNO_ASSETS_OUT}/assets.bin)
