# Filled in by the x11 area.
