# Precompiled headers. Most units include the same large headers (the standard library, fmt,
# nlohmann::json, Asio's coroutine support, GoogleTest), and parsing them was a third or more of
# each unit's compile time. Each set below is compiled once per build by a small owner target and
# shared by the targets that reuse it; a precompiled header is only used by units with the very
# same flags and macros, which is why the dependencies' macros are defined globally
# (CMakeLists.txt) and every test target carries the same ones.
#
# Only third-party and standard headers go into a set: a change to one of the program's own
# headers then rebuilds just the units that include it. A unit still includes what it uses.

set(vantrel_pch_standard
  <algorithm> <any> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread> <tuple>
  <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(vantrel_pch_async <boost/asio/awaitable.hpp>)
set(vantrel_pch_tests <gtest/gtest.h> <gmock/gmock.h>)

# The fuzz build compiles the fuzzed libraries with flags of their own, which no shared set
# matches, so it goes without.
if(VANTREL_FUZZ)
  set(vantrel_pch_default OFF)
else()
  set(vantrel_pch_default ON)
endif()
option(VANTREL_PCH "Compile with the shared precompiled headers" ${vantrel_pch_default})

# With clang, a set compiled without optimisation also has its inline functions and template
# instances compiled once, into a library of its own (<owner>_code), in place of once in every unit
# that uses them: the units only refer to them. That saved about a sixth of the test units' CPU time
# and a tenth of the sanitized builds' library units'. At -O2 it costs more than it saves (each
# unit still optimises what it inlines), so the optimised program builds without it. The object
# holds every such function of the set, used or not, and some of the unused ones call what no
# library defines (parts of GoogleTest and libstdc++ that are only declared): every executable
# links with --gc-sections, which drops them.
if(VANTREL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VANTREL_PCH_CODE ON)
  add_link_options(LINKER:--gc-sections)
endif()

# vantrel_pch_owner(<name> [UNOPTIMISED] LINK <link targets…> HEADERS <headers…>): the owner
# target of one set; UNOPTIMISED when its users compile without optimisation.
function(vantrel_pch_owner name)
  cmake_parse_arguments(ARG "UNOPTIMISED" "" "LINK;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  if(VANTREL_PCH_CODE AND ARG_UNOPTIMISED)
    target_compile_options(${name} PRIVATE -fpch-codegen)
    set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.pch)
    # The source is named by its absolute path, which ninja does not tie to the rule that builds
    # the header (it names its output relative to the build tree), so the dependency is stated.
    set_source_files_properties(${pch} PROPERTIES LANGUAGE CXX GENERATED TRUE
                                                OBJECT_DEPENDS ${pch})
    add_library(${name}_code STATIC ${pch})
    target_link_libraries(${name}_code PRIVATE ${ARG_LINK})
    # CMake compiles the file as C++ source (-x c++); "-x none" has clang take it for what it is,
    # which leaves the include paths and dependency flags unused.
    target_compile_options(${name}_code PRIVATE "SHELL:-x none" -ffunction-sections -fdata-sections
                                                -Wno-unused-command-line-argument)
  endif()
endfunction()

# vantrel_use_pch(<target> <owner>): the target's units use the owner's set.
function(vantrel_use_pch target owner)
  if(VANTREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
  if(TARGET ${owner}_code)
    target_link_libraries(${target} PRIVATE ${owner}_code)
  endif()
endfunction()

# The program's libraries are compiled without optimisation in the sanitized builds.
if(VANTREL_SANITIZE OR VANTREL_TSAN)
  set(vantrel_program_optimisation UNOPTIMISED)
endif()
if(VANTREL_PCH)
  vantrel_pch_owner(vantrel_pch_json ${vantrel_program_optimisation} LINK vantrel_fmt nlohmann_json::nlohmann_json vantrel_build_config
                    HEADERS ${vantrel_pch_standard})
  vantrel_pch_owner(vantrel_pch_async ${vantrel_program_optimisation} LINK vantrel_fmt nlohmann_json::nlohmann_json vantrel_asio vantrel_build_config
                    HEADERS ${vantrel_pch_standard} ${vantrel_pch_async})
endif()
