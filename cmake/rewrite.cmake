# Filled in by the rewrite area.
