# Applying an assistant's reply of 3,000 files, of one 4 MB page and of
# 10,000 files in a main window: time and the longest main-thread stall of
# the whole turn and of the writing alone (bench/run-assistant-apply-bench).
add_executable(bench_assistant_apply ${CMAKE_CURRENT_LIST_DIR}/assistant_apply_bench.cpp)
target_include_directories(bench_assistant_apply PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(bench_assistant_apply PRIVATE ${CORVALLO_WARNINGS})
target_compile_definitions(bench_assistant_apply PRIVATE CORVALLO_SCRIPTED_SERVER="$<TARGET_FILE:scripted-http-server>")
target_link_libraries(bench_assistant_apply PRIVATE corvallo_app)
add_dependencies(bench_assistant_apply scripted-http-server)
