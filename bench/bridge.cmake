# corvallo-mcp's overhead against the same requests sent straight to a
# fixture automation server.
add_executable(bench_bridge bridge_bench.cpp)
target_compile_options(bench_bridge PRIVATE ${CORVALLO_WARNINGS})
target_compile_definitions(bench_bridge PRIVATE CORVALLO_MCP_BINARY="$<TARGET_FILE:corvallo-mcp>")
target_link_libraries(bench_bridge PRIVATE corvallo_mcp_core)
add_dependencies(bench_bridge corvallo-mcp)
