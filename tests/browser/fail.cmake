# Stands in for the browser tests where they cannot run, and fails with why.
message(FATAL_ERROR "browser tests cannot run: ${MESSAGE}")
