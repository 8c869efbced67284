# One static library per folder of src/, each compiled against an include root of its own that
# holds only its folder and the folders it depends on (symbolic links under the build tree). A file
# that includes a folder it may not use fails with "No such file or directory".
#
#   tarno_area(<name> [DIR <folder under src/>] [DEPS <areas>...] [LIBS <other targets>...]
#              [PRIVATE_LIBS <targets its headers never expose>...] [EXCLUDE <file names>...])
#
# makes the target tarno_<name> from src/<folder>/*.cpp (the folder defaults to the name), and
# compiles each of its headers alone. DEPS
# states the direction: an area names only the areas below it. A new area is one line here plus
# its folder.

set(TARNO_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)
# What a header may include does not depend on the flags it is compiled with: the plain build
# checks it, the sanitizer builds need not compile the checks again.
if(TARNO_SANITIZE)
  set(TARNO_HEADER_CHECKS_DEFAULT OFF)
else()
  set(TARNO_HEADER_CHECKS_DEFAULT ON)
endif()
option(TARNO_HEADER_CHECKS "Compile each header that no source includes first on its own"
  ${TARNO_HEADER_CHECKS_DEFAULT})
set(TARNO_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# Makes <root> expose exactly the folders listed: links to whole folders, except platform/, whose
# own headers are linked one by one so that platform/linux and platform/fake stay hidden unless
# listed themselves. Only links are ever removed, never anything they point to.
function(tarno_make_include_root root)
  file(MAKE_DIRECTORY ${root} ${root}/platform)
  file(GLOB old LIST_DIRECTORIES true ${root}/* ${root}/platform/*)
  foreach(entry ${old})
    if(IS_SYMLINK ${entry})
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(folder ${ARGN})
    if(folder STREQUAL "platform")
      file(GLOB headers CONFIGURE_DEPENDS ${TARNO_SRC}/platform/*.h)
      foreach(header ${headers})
        get_filename_component(leaf ${header} NAME)
        file(CREATE_LINK ${header} ${root}/platform/${leaf} SYMBOLIC)
      endforeach()
    else()
      file(CREATE_LINK ${TARNO_SRC}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Gives <target> an include root exposing <folders> and every folder of the areas in DEPS.
function(tarno_include_root target)
  cmake_parse_arguments(A "" "" "FOLDERS;DEPS" ${ARGN})
  set(folders ${A_FOLDERS})
  foreach(dep ${A_DEPS})
    get_property(seen GLOBAL PROPERTY TARNO_FOLDERS_${dep})
    list(APPEND folders ${seen})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  tarno_make_include_root(${TARNO_INCLUDE_ROOTS}/${target} ${folders})
  target_include_directories(${target} PRIVATE ${TARNO_INCLUDE_ROOTS}/${target})
  set_property(GLOBAL PROPERTY TARNO_FOLDERS_OF_${target} ${folders})
endfunction()

function(tarno_area name)
  cmake_parse_arguments(A "" "DIR" "DEPS;LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${TARNO_SRC}/${A_DIR}/*.cpp)
  foreach(excluded ${A_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${A_DIR}/${excluded}$")
  endforeach()
  # Each header also compiles alone against the area's root, so a header no source of the area
  # includes cannot reach upward unnoticed either. A header whose own source includes it first is
  # compiled alone already; the others get a file of their own (where the source's first include
  # is read when the build is configured, as a fresh clone always is).
  file(GLOB headers CONFIGURE_DEPENDS ${TARNO_SRC}/${A_DIR}/*.h)
  if(NOT TARNO_HEADER_CHECKS)
    set(headers)
  endif()
  foreach(header ${headers})
    get_filename_component(leaf ${header} NAME_WE)
    set(own ${TARNO_SRC}/${A_DIR}/${leaf}.cpp)
    if(own IN_LIST sources)
      file(STRINGS ${own} first REGEX "^#include" LIMIT_COUNT 1)
      if(first STREQUAL "#include \"${A_DIR}/${leaf}.h\"")
        continue()
      endif()
    endif()
    set(check ${CMAKE_BINARY_DIR}/header-checks/${name}/${leaf}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${A_DIR}/${leaf}.h\"\n" @ONLY)
    list(APPEND sources ${check})
  endforeach()
  set(target tarno_${name})
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_compile_options(${target} PRIVATE ${TARNO_WARNINGS})
  set(dep_targets)
  foreach(dep ${A_DEPS})
    list(APPEND dep_targets tarno_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${dep_targets} ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  tarno_include_root(${target} FOLDERS ${A_DIR} DEPS ${A_DEPS})
  get_property(folders GLOBAL PROPERTY TARNO_FOLDERS_OF_${target})
  set_property(GLOBAL PROPERTY TARNO_FOLDERS_${name} ${folders})
endfunction()

# Programs built beside the areas (the executable, tests, tools, benchmarks) see every folder of
# the areas they link.
function(tarno_program target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  tarno_include_root(${target} DEPS ${A_DEPS})
  foreach(dep ${A_DEPS})
    target_link_libraries(${target} PRIVATE tarno_${dep})
  endforeach()
endfunction()
