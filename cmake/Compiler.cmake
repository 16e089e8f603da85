set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# Records are filled with designated initialisers and rely on their members' defaults.
add_compile_options(-Wall -Wextra -Wformat=2 -Wno-missing-field-initializers)
# Rate control must round alike on every compiler.
add_compile_options(-ffp-contract=off)
if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
  # GCC 12 sees overruns that are not there inside inlined std::string and std::vector code.
  add_compile_options(-Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(PLAX_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(PLAX_SANITIZE)
  add_compile_options(-fsanitize=${PLAX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${PLAX_SANITIZE})
  # libplax.so is C++: a C program on it needs the sanitizers' C++ run time too, which clang links
  # only into C++ programs by itself, and that needs the C++ library.
  set(PLAX_SANITIZE_C_LINK_OPTIONS)
  if(CMAKE_C_COMPILER_ID STREQUAL Clang)
    set(PLAX_SANITIZE_C_LINK_OPTIONS -fsanitize-link-c++-runtime -lstdc++)
  endif()
  add_link_options("$<$<LINK_LANGUAGE:C>:${PLAX_SANITIZE_C_LINK_OPTIONS}>")
endif()

# libFuzzer targets in tests/fuzz: every source gets coverage counters, and only the targets link
# libFuzzer's main. Needs clang.
option(PLAX_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
if(PLAX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL Clang)
    message(FATAL_ERROR "PLAX_BUILD_FUZZERS needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
