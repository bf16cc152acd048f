# The terminal toolkit's benchmark; included from bench/CMakeLists.txt.
add_executable(term_bench ${CMAKE_CURRENT_LIST_DIR}/term_bench.cpp)
target_link_libraries(term_bench PRIVATE tw_term benchmark::benchmark)
