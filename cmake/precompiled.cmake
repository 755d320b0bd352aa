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

option(VANTREL_PCH "Compile with the shared precompiled headers" ON)

# vantrel_pch_owner(<name> <link targets…> HEADERS <headers…>): the owner target of one set.
function(vantrel_pch_owner name)
  cmake_parse_arguments(ARG "" "" "LINK;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# vantrel_use_pch(<target> <owner>): the target's units use the owner's set.
function(vantrel_use_pch target owner)
  if(VANTREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

if(VANTREL_PCH)
  vantrel_pch_owner(vantrel_pch_json LINK vantrel_fmt nlohmann_json::nlohmann_json vantrel_build_config
                    HEADERS ${vantrel_pch_standard})
  vantrel_pch_owner(vantrel_pch_async LINK vantrel_fmt nlohmann_json::nlohmann_json vantrel_asio vantrel_build_config
                    HEADERS ${vantrel_pch_standard} ${vantrel_pch_async})
endif()
