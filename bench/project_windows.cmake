# Resident memory of project windows on copies of the sample site: after
# opening 1, 5 and 10, and after 20 open-and-close cycles (timed command).
add_executable(bench_project_windows project_windows_bench.cpp)
target_compile_options(bench_project_windows PRIVATE ${CORVALLO_WARNINGS})
target_link_libraries(bench_project_windows PRIVATE corvallo_app)
