# The public headers, each on its own, must compile as C99 and as C++, so that a C application
# can include any of them first.
set(plax_public_c_headers plax chat device live types)
set(plax_header_check_sources)
foreach(header IN LISTS plax_public_c_headers)
  foreach(language c cpp)
    set(source ${PROJECT_BINARY_DIR}/header_check/${header}.${language})
    file(CONFIGURE OUTPUT ${source} CONTENT "#include <plax/${header}.h>\n")
    list(APPEND plax_header_check_sources ${source})
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/header_check/engine.cpp
     CONTENT "#include <plax/engine.hpp>\n")
list(APPEND plax_header_check_sources ${PROJECT_BINARY_DIR}/header_check/engine.cpp)

add_library(plax_header_check OBJECT ${plax_header_check_sources})
target_include_directories(plax_header_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(plax_header_check PRIVATE -pedantic-errors)
