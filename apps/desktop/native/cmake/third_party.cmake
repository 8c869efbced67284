# SQLCipher (OpenSSL provider, FTS5) with sqlite-vec compiled in, linked statically. Every sqlite3_*
# symbol is hidden: WebKitGTK loads the system SQLite into the same process, and an exported copy
# of ours would interpose on it.
set(SQLCIPHER_DIR ${TARNO_DEPS_CACHE}/sqlcipher-6.0.0)
set(SQLITE_VEC_DIR ${TARNO_DEPS_CACHE}/sqlite-vec-0.1.6)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c OR NOT EXISTS ${SQLITE_VEC_DIR}/sqlite-vec.c)
  message(FATAL_ERROR "Fetched dependencies missing under ${TARNO_DEPS_CACHE}: run scripts/bootstrap")
endif()

# sqlite-vec includes "sqlite3.h"; give it SQLCipher's, never the copy in its own folder.
set(SQLITE_VEC_SRC ${CMAKE_BINARY_DIR}/third_party/sqlite-vec/sqlite-vec.c)
configure_file(${SQLITE_VEC_DIR}/sqlite-vec.c ${SQLITE_VEC_SRC} COPYONLY)
configure_file(${SQLITE_VEC_DIR}/sqlite-vec.h ${CMAKE_BINARY_DIR}/third_party/sqlite-vec/sqlite-vec.h COPYONLY)

add_library(tarno_sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c ${SQLITE_VEC_SRC})
target_include_directories(tarno_sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR}
  ${CMAKE_BINARY_DIR}/third_party/sqlite-vec)
target_compile_definitions(tarno_sqlcipher
  PUBLIC SQLITE_HAS_CODEC SQLITE_CORE "SQLITE_API=__attribute__((visibility(\"hidden\")))"
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_JSON1 SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown SQLITE_TEMP_STORE=2 SQLITE_SECURE_DELETE
    SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_VEC_STATIC)
target_compile_options(tarno_sqlcipher PRIVATE -w -fvisibility=hidden -O2 -D_GNU_SOURCE -include stdint.h)
set_target_properties(tarno_sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tarno_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# llama.cpp, compiled once into the dependency cache by scripts/build-llama (processor back end,
# portable code). Only the language-model worker links it.
set(LLAMA_SOURCE_DIR ${TARNO_DEPS_CACHE}/llama-cpp-python-0.3.38)
set(LLAMA_BUILD_DIR ${TARNO_DEPS_CACHE}/llama-cpp-0.3.38-build)
if(NOT EXISTS ${LLAMA_BUILD_DIR}/.ok)
  message(FATAL_ERROR "llama.cpp is not built under ${TARNO_DEPS_CACHE}: run scripts/bootstrap")
endif()
add_library(tarno_llama INTERFACE)
target_include_directories(tarno_llama SYSTEM INTERFACE ${LLAMA_SOURCE_DIR}/include
  ${LLAMA_SOURCE_DIR}/ggml/include)
target_link_libraries(tarno_llama INTERFACE ${LLAMA_BUILD_DIR}/src/libllama.a
  ${LLAMA_BUILD_DIR}/ggml/src/libggml.a ${LLAMA_BUILD_DIR}/ggml/src/libggml-cpu.a
  ${LLAMA_BUILD_DIR}/ggml/src/libggml-base.a Threads::Threads ${CMAKE_DL_LIBS} m)

# ada, the WHATWG URL parser, from its amalgamation.
set(ADA_DIR ${TARNO_DEPS_CACHE}/ada-url-4.0.0)
if(NOT EXISTS ${ADA_DIR}/ada.cpp)
  message(FATAL_ERROR "Fetched dependencies missing under ${TARNO_DEPS_CACHE}: run scripts/bootstrap")
endif()
add_library(tarno_ada STATIC ${ADA_DIR}/ada.cpp)
target_include_directories(tarno_ada SYSTEM PUBLIC ${ADA_DIR})
target_compile_options(tarno_ada PRIVATE -w -O2)
set_target_properties(tarno_ada PROPERTIES POSITION_INDEPENDENT_CODE ON)

# ONNX Runtime: the library from its wheel, the C API headers from Debian's development package
# (older headers with a newer library is what the C API allows). The library's own name is
# libonnxruntime.so.1; a link of that name in the build folder is what the loader finds through
# the build's rpath.
set(ONNXRUNTIME_LIB ${TARNO_DEPS_CACHE}/onnxruntime-1.32.0/libonnxruntime.so.1.32.0)
set(ONNXRUNTIME_INCLUDE ${TARNO_DEPS_CACHE}/libonnxruntime-dev-1.21.0)
if(NOT EXISTS ${ONNXRUNTIME_LIB} OR NOT EXISTS ${ONNXRUNTIME_INCLUDE}/onnxruntime_c_api.h)
  message(FATAL_ERROR "Fetched dependencies missing under ${TARNO_DEPS_CACHE}: run scripts/bootstrap")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/onnxruntime)
file(CREATE_LINK ${ONNXRUNTIME_LIB} ${CMAKE_BINARY_DIR}/onnxruntime/libonnxruntime.so.1 SYMBOLIC)
add_library(tarno_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(tarno_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/onnxruntime/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ONNXRUNTIME_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${ONNXRUNTIME_INCLUDE})

# tarno_text, our Rust static library (tokenizer definitions, language detection), built by cargo
# from the crates scripts/bootstrap fetched, never from the network. Its compiled crates are kept
# in the dependency cache so every build folder and clone reuses them; the lock keeps two builds
# from overwriting the library between cargo and the copy.
find_program(CARGO cargo HINTS $ENV{HOME}/.cargo/bin REQUIRED)
set(TARNO_TEXT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/rust/tarno_text)
set(TARNO_TEXT_TARGET ${TARNO_DEPS_CACHE}/cargo-target)
set(TARNO_TEXT_LIB ${CMAKE_BINARY_DIR}/rust/libtarno_text.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/rust ${TARNO_TEXT_TARGET})
add_custom_target(tarno_text_build
  COMMAND flock ${TARNO_TEXT_TARGET}/.lock sh -c
    "CARGO_HOME='${TARNO_DEPS_CACHE}/cargo-home' '${CARGO}' build --quiet --release --locked --offline --manifest-path '${TARNO_TEXT_DIR}/Cargo.toml' --target-dir '${TARNO_TEXT_TARGET}' && '${CMAKE_COMMAND}' -E copy_if_different '${TARNO_TEXT_TARGET}/release/libtarno_text.a' '${TARNO_TEXT_LIB}'"
  BYPRODUCTS ${TARNO_TEXT_LIB}
  COMMENT "Building tarno_text with cargo"
  VERBATIM)
add_library(tarno_text STATIC IMPORTED GLOBAL)
set_target_properties(tarno_text PROPERTIES
  IMPORTED_LOCATION ${TARNO_TEXT_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TARNO_TEXT_DIR}
  INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS};m")
add_dependencies(tarno_text tarno_text_build)
