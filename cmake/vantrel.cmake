# vantrel_library(<folder> DEPS <targets...>)
#   One static library per source folder, named vantrel_<folder>, made of every .cpp below
#   src/<folder>. Headers are included as "<folder>/<file>.hpp" from the src root.
function(vantrel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    add_library(vantrel_${folder} STATIC ${sources})
    target_include_directories(vantrel_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vantrel_${folder} PUBLIC ${ARG_DEPS} vantrel_build_config)
  else()
    add_library(vantrel_${folder} INTERFACE)
    target_include_directories(vantrel_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vantrel_${folder} INTERFACE ${ARG_DEPS} vantrel_build_config)
  endif()
endfunction()

# vantrel_tests(<folder> DEPS <targets...>)
#   One GoogleTest executable per test folder (tests/<folder>/*_test.cpp), registered with
#   CTest under the label <folder>.
function(vantrel_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${folder}_tests
    PROPERTIES LABELS ${folder}
    DISCOVERY_TIMEOUT 60)
endfunction()
