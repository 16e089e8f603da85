# `cmake --install` gives libplax.so with its SONAME links, the public headers, a CMake package
# (`find_package(plax)`, target `plax::plax`) and plax.pc. Nothing else in the tree is installed.
include(CMakePackageConfigHelpers)

set(plax_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/plax)

add_library(plax::plax ALIAS plax)
# <plax/engine.hpp> is C++20; the C headers ask nothing of a C compiler.
target_compile_features(plax INTERFACE cxx_std_20)

install(TARGETS plax EXPORT plax-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/plax DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT plax-targets NAMESPACE plax:: DESTINATION ${plax_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/plax-config.cmake.in
  ${PROJECT_BINARY_DIR}/install/plax-config.cmake INSTALL_DESTINATION ${plax_cmake_dir})
# Within a major version the library's binary interface stays.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/plax-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/install/plax-config.cmake
  ${PROJECT_BINARY_DIR}/install/plax-config-version.cmake
  DESTINATION ${plax_cmake_dir})

# plax.pc finds its prefix from where it lies, so that an installed tree may be moved.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "plax.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR below the prefix")
endif()
file(RELATIVE_PATH plax_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" plax_pc_to_prefix ${plax_pc_to_prefix})
configure_file(${CMAKE_CURRENT_LIST_DIR}/plax.pc.in ${PROJECT_BINARY_DIR}/install/plax.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/plax.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
