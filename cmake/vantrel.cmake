# vantrel_library(<folder> [FLAT] [PCH json|async] [BATCH <n>] DEPS <targets...>)
#   One static library per source folder, named vantrel_<folder> with "/" as "_"
#   (services/vault: vantrel_services_vault), made of every .cpp below src/<folder>. Headers are
#   included as "<folder>/<file>.hpp" from the src root. PCH names the shared precompiled header
#   set its units use (cmake/precompiled.cmake): json for folders whose units mostly read or
#   write JSON, async for those that also mostly run coroutines; none for the light ones. BATCH
#   sets how many of its files a unit of the unity build takes (VANTREL_UNITY_BATCH by default):
#   fewer for folders of large coroutines, so that no unit needs more than about 1 GB to compile.
#   Both are doubled where VANTREL_UNITY_BATCH_SCALE says so (clang without sanitizers).
#   FLAT takes only the files directly in src/<folder>, for a folder whose sub-folders are
#   libraries of their own (commands: what the command families share).
function(vantrel_library folder)
  cmake_parse_arguments(ARG "FLAT" "PCH;BATCH" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "vantrel_${folder}")
  if(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    if(NOT ARG_BATCH)
      set(ARG_BATCH ${VANTREL_UNITY_BATCH})
    else()
      math(EXPR ARG_BATCH "${ARG_BATCH} * ${VANTREL_UNITY_BATCH_SCALE}")
    endif()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${VANTREL_UNITY} UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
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

# vantrel_tests(<folder> [NO_CONCURRENCY] [BATCH <n>] [SANITIZED_BATCH <n>] [EXCEPT <subfolders...>]
#               DEPS <targets...>)
#   One GoogleTest executable per test folder (tests/<folder>/**/*_test.cpp, without the
#   subfolders named after EXCEPT, which have an executable of their own), named
#   <folder>_tests with "/" as "_" (services/vault: services_vault_tests) and registered with
#   CTest under the label of the folder's first component (services/vault: services). BATCH
#   lowers the files per unit of the unity build below VANTREL_UNITY_TEST_BATCH for folders whose
#   tests instantiate much, so that no unit needs more than about 1 GB to compile;
#   SANITIZED_BATCH lowers it further in the sanitized builds, whose units are larger.
#
#   Each case is a CTest test of its own, or, with VANTREL_TEST_EACH_CASE off (the sanitized
#   configurations), the executable is one CTest test that runs all of its cases.
#
#   The ThreadSanitizer build builds and runs every test that starts a thread, an asynchronous
#   runtime, a child process or a server. NO_CONCURRENCY marks an executable whose tests do none of
#   these: the ThreadSanitizer build leaves it out, and elsewhere its tests run with
#   libvantrel_no_concurrency.so preloaded (tests/support/no_concurrency), which ends any test that
#   starts one of them, so that the mark stays true.
function(vantrel_tests folder)
  cmake_parse_arguments(ARG "NO_CONCURRENCY" "BATCH;SANITIZED_BATCH" "EXCEPT;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  foreach(subfolder IN LISTS ARG_EXCEPT)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${folder}/${subfolder}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(ARG_NO_CONCURRENCY AND VANTREL_TSAN)
    return()
  endif()
  set(environment "")
  if(ARG_NO_CONCURRENCY AND TARGET vantrel_no_concurrency)
    set(environment ENVIRONMENT "LD_PRELOAD=${CMAKE_BINARY_DIR}/tests/libvantrel_no_concurrency.so")
  endif()
  string(REPLACE "/" "_" name "${folder}_tests")
  string(REGEX REPLACE "/.*" "" label "${folder}")
  add_executable(${name} ${sources})
  set(batch ${VANTREL_UNITY_TEST_BATCH})
  if(ARG_BATCH AND ARG_BATCH LESS batch)
    set(batch ${ARG_BATCH})
  endif()
  if((VANTREL_SANITIZE OR VANTREL_TSAN) AND ARG_SANITIZED_BATCH AND ARG_SANITIZED_BATCH LESS batch)
    set(batch ${ARG_SANITIZED_BATCH})
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${VANTREL_UNITY} UNITY_BUILD_BATCH_SIZE ${batch})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest_main GTest::gmock)
  if(TARGET vantrel_pch_tests)
    vantrel_use_pch(${name} vantrel_pch_tests)
  endif()
  if(environment)
    add_dependencies(${name} vantrel_no_concurrency)
  endif()
  if(VANTREL_TEST_EACH_CASE)
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label} ${environment}
      DISCOVERY_TIMEOUT 60)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS ${label} ${environment})
  endif()
endfunction()
