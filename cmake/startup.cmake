# Start-up: the one place that wires the application to the real shell and
# the real platform, and the executable around it with the built pages.
add_library(lumeran_startup STATIC
  src/startup/startup.cpp
)
target_link_libraries(lumeran_startup PUBLIC lumeran_commands lumeran_shell_gtk lumeran_platform_x11)

add_executable(lumeran src/main.cpp ${PAGE_TABLE_CPP})
target_link_libraries(lumeran PRIVATE lumeran_startup)
# The accessibility reader runs beside the executable.
add_dependencies(lumeran lumeran-atspi-reader)
