# The operating-system interface the capture and window code use, and the
# real clock behind its waits.
add_library(lumeran_platform STATIC
  src/platform/real_clock.cpp
)
target_link_libraries(lumeran_platform PUBLIC lumeran_base)
