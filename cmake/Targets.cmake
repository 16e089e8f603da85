# Adds every folder below the given ones that has a CMakeLists.txt.
function(plax_add_folders)
  foreach(root IN LISTS ARGN)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    foreach(list IN LISTS lists)
      cmake_path(GET list PARENT_PATH folder)
      add_subdirectory(${folder})
    endforeach()
  endforeach()
endfunction()

# The calling folder as its top folder (`src`), its path below that (`engine/recovery`) and a name
# (`engine_recovery`).
macro(plax_locate_folder)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^([^/]+)/(.+)$" folder ${folder})
  set(top ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  string(REPLACE "/" "_" name ${path})
endmacro()

# plax_library(SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
#
# The static library of the calling folder: src/engine/recovery makes `plax_engine_recovery`,
# tools/service `plax_service`, tests/support `plax_support`. LINKS are what its headers need.
function(plax_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "SOURCES;LINKS;PRIVATE_LINKS")
  plax_locate_folder()
  set(scope INTERFACE)
  if(arg_SOURCES)
    set(scope PUBLIC)
    add_library(plax_${name} STATIC ${arg_SOURCES})
    target_link_libraries(plax_${name} PRIVATE ${arg_PRIVATE_LINKS})
  else()
    add_library(plax_${name} INTERFACE)
  endif()
  target_include_directories(plax_${name} ${scope}
    ${PROJECT_SOURCE_DIR}/${top} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(plax_${name} ${scope} ${arg_LINKS} Threads::Threads)
endfunction()

# What every test, and every program that a test starts, runs with. Under ThreadSanitizer they skip
# races inside the system libraries that are not built for it, and end at the first race of ours,
# as they do at the first fault under AddressSanitizer: a program that a test kills, such as the
# service, could otherwise report a race that no test ever reads.
set(PLAX_TEST_ENVIRONMENT "")
if(PLAX_SANITIZE MATCHES "thread")
  set(PLAX_TEST_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1")
endif()

# plax_test(SOURCES ... LINKS ... [DEPENDS ...] [PROCESSORS n])
#
# The test program of the calling folder: tests/engine/recovery makes `engine_recovery_test`, whose
# cases carry the CTest label `engine/recovery`. DEPENDS are programs that the cases start;
# PROCESSORS is how many cores one case keeps busy.
function(plax_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROCESSORS" "SOURCES;LINKS;DEPENDS")
  plax_locate_folder()
  if(NOT arg_PROCESSORS)
    set(arg_PROCESSORS 1)
  endif()
  add_executable(${name}_test ${arg_SOURCES})
  # Test bodies take far longer to optimise than to run.
  target_compile_options(${name}_test PRIVATE -O0)
  target_link_libraries(${name}_test PRIVATE
    ${arg_LINKS} plax_support GTest::gmock GTest::gtest_main)
  if(arg_DEPENDS)
    add_dependencies(${name}_test ${arg_DEPENDS})
  endif()
  gtest_discover_tests(${name}_test
    TEST_PREFIX ${path}/ DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS ${path} TIMEOUT 240 PROCESSORS ${arg_PROCESSORS}
               ENVIRONMENT "${PLAX_TEST_ENVIRONMENT}")
endfunction()
