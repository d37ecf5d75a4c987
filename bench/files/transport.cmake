# Transport benchmark: `ardel`'s message transport and its old IPC scheme beside WebKit's raw
# paths in a bare window and `cp` + `sync`, on 200 MiB (see TRANSPORT.md).
if(NOT TARGET ardel)
    return()
endif()
pkg_check_modules(BENCH_TRANSPORT_WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(bare-transport ${CMAKE_CURRENT_LIST_DIR}/bare_transport.cpp)
target_link_libraries(bare-transport PRIVATE PkgConfig::BENCH_TRANSPORT_WEBKITGTK)
add_custom_target(bench-transport
    COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --
        ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/transport_bench.py
        --ardel $<TARGET_FILE:ardel> --bare $<TARGET_FILE:bare-transport>
        --work ${CMAKE_BINARY_DIR}/bench-transport-work
        --out ${PROJECT_SOURCE_DIR}/bench/out/transport.json
    DEPENDS ardel ardel-web-extension bare-transport
    USES_TERMINAL
    COMMENT "transport: reading and saving 200 MiB through the bridge beside cp and sync")
