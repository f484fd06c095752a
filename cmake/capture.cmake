# Filled in by the capture area.
