# Timing program of the evaluation (not part of the test suite):
#   <build>/eval_bench [data folder] [rounds]
add_executable(eval_bench ${CMAKE_SOURCE_DIR}/tools/eval_bench.cpp)
target_link_libraries(eval_bench PRIVATE kelvo_core)
get_filename_component(KELVO_BENCH_DATA ${CMAKE_SOURCE_DIR}/../shared/data ABSOLUTE)
target_compile_definitions(eval_bench PRIVATE KELVO_SHARED_DATA="${KELVO_BENCH_DATA}")
