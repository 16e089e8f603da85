# An application that finds the installed library through its CMake package.
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)

find_package(plax 4 REQUIRED)

add_executable(minimal minimal.c)
target_link_libraries(minimal PRIVATE plax::plax)

add_executable(engine_host engine_host.cpp)
target_link_libraries(engine_host PRIVATE plax::plax)
