# vantrel_library(<folder> [PCH json|async] DEPS <targets...>)
#   One static library per source folder, named vantrel_<folder> with "/" as "_"
#   (services/vault: vantrel_services_vault), made of every .cpp below src/<folder>. Headers are
#   included as "<folder>/<file>.hpp" from the src root. PCH names the shared precompiled header
#   set its units use (cmake/precompiled.cmake): json for folders whose units mostly read or
#   write JSON, async for those that also mostly run coroutines; none for the light ones.
function(vantrel_library folder)
  cmake_parse_arguments(ARG "" "PCH" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "vantrel_${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${VANTREL_UNITY} UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_BATCH})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} vantrel_build_config)
    if(ARG_PCH AND TARGET vantrel_pch_${ARG_PCH})
      vantrel_use_pch(${name} vantrel_pch_${ARG_PCH})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} vantrel_build_config)
  endif()
endfunction()

# vantrel_tests(<folder> DEPS <targets...>)
#   One GoogleTest executable per test folder (tests/<folder>/**/*_test.cpp), named
#   <folder>_tests with "/" as "_" (services/vault: services_vault_tests) and registered with
#   CTest under the label of the folder's first component (services/vault: services).
function(vantrel_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "${folder}_tests")
  string(REGEX REPLACE "/.*" "" label "${folder}")
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${VANTREL_UNITY} UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_TEST_BATCH})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest_main GTest::gmock)
  if(TARGET vantrel_pch_tests)
    vantrel_use_pch(${name} vantrel_pch_tests)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
