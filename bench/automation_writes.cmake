# Automation writes into big folders next to `install -D`.
add_executable(bench_automation_writes automation_writes_bench.cpp)
target_compile_options(bench_automation_writes PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_automation_writes PRIVATE corvallo_app)
