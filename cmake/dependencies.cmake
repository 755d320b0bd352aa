# Every third-party dependency, as an imported target. All come from Debian packages
# installed by scripts/bootstrap; the tree-sitter grammars come from the pinned npm tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(CURL REQUIRED)
# libcurl is loaded with dlopen on the first request (services/client/curl_library.cpp): the
# program needs its headers at build time and the library only when it talks to the service.
add_library(curl_headers INTERFACE)
target_include_directories(curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
target_link_libraries(curl_headers INTERFACE ${CMAKE_DL_LIBS})
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
# fmt's formatting functions are compiled once (third_party/fmt/format.cpp) into a static library of
# the program's own: header-only, every unit that formats compiled its own copy of them, and
# Debian ships only fmt's shared library, which would cost the dynamic loader time at every start.
add_library(vantrel_fmt STATIC ${PROJECT_SOURCE_DIR}/third_party/fmt/format.cpp)
target_include_directories(vantrel_fmt SYSTEM PUBLIC $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
find_package(CLI11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(LibArchive REQUIRED)
# libarchive, too, is loaded with dlopen when self-update opens an archive
# (services/update/release_archive.cpp), so that no other command maps it and its compressors.
add_library(LibArchive_headers INTERFACE)
target_include_directories(LibArchive_headers INTERFACE ${LibArchive_INCLUDE_DIRS})
target_link_libraries(LibArchive_headers INTERFACE ${CMAKE_DL_LIBS})

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# Boost.Asio / Beast are header-only; this target carries their settings.
add_library(vantrel_asio INTERFACE)
target_link_libraries(vantrel_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(vantrel_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)

# The tree-sitter grammars, compiled from the generated C of the pinned npm packages.
set(VANTREL_GRAMMARS_DIR ${PROJECT_SOURCE_DIR}/third_party/grammars/node_modules)
if(NOT EXISTS ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src/parser.c)
  message(FATAL_ERROR "tree-sitter grammars missing: run scripts/bootstrap")
endif()
add_library(vantrel_grammars STATIC
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src/scanner.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/typescript/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/typescript/src/scanner.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/tsx/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/tsx/src/scanner.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-ruby/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-ruby/src/scanner.c)
set_source_files_properties(
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/typescript/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/typescript/src/scanner.c
  PROPERTIES INCLUDE_DIRECTORIES ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/typescript/src)
set_source_files_properties(
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/tsx/src/parser.c
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/tsx/src/scanner.c
  PROPERTIES INCLUDE_DIRECTORIES ${VANTREL_GRAMMARS_DIR}/tree-sitter-typescript/tsx/src)
set_source_files_properties(
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src/parser.c ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src/scanner.c
  PROPERTIES INCLUDE_DIRECTORIES ${VANTREL_GRAMMARS_DIR}/tree-sitter-rust/src)
set_source_files_properties(
  ${VANTREL_GRAMMARS_DIR}/tree-sitter-ruby/src/parser.c ${VANTREL_GRAMMARS_DIR}/tree-sitter-ruby/src/scanner.c
  PROPERTIES INCLUDE_DIRECTORIES ${VANTREL_GRAMMARS_DIR}/tree-sitter-ruby/src)
target_compile_options(vantrel_grammars PRIVATE -w -O2)
target_link_libraries(vantrel_grammars PUBLIC PkgConfig::TREE_SITTER)

# Start-up cost: the dynamic loader maps and relocates every shared library at each start. Where
# Debian ships the archive of a library, it is linked statically (libcrypto included: the program
# uses a few of its functions, and libcurl's own copy is loaded apart, with libcurl, on first use).
# fmt is compiled into the program (see vantrel_fmt above), and the executable takes the C++ runtime
# statically (src/main), so that it starts with libc and libm alone.
function(vantrel_prefer_archive target name)
  find_library(vantrel_archive NAMES lib${name}.a NO_CACHE)
  if(vantrel_archive)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${vantrel_archive};Threads::Threads")
  endif()
endfunction()
vantrel_prefer_archive(PkgConfig::RE2 re2)
vantrel_prefer_archive(PkgConfig::LMDB lmdb)
vantrel_prefer_archive(PkgConfig::TREE_SITTER tree-sitter)
vantrel_prefer_archive(PkgConfig::UTF8PROC utf8proc)
find_library(vantrel_crypto_archive NAMES libcrypto.a NO_CACHE)
if(vantrel_crypto_archive)
  set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${vantrel_crypto_archive})
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS} Threads::Threads)
endif()
find_library(vantrel_yaml_cpp_archive NAMES libyaml-cpp.a NO_CACHE)
if(vantrel_yaml_cpp_archive)
  set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION_NONE ${vantrel_yaml_cpp_archive}
                                            IMPORTED_LOCATION ${vantrel_yaml_cpp_archive})
endif()
