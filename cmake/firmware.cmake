# firmware build: filled in by the toolchain work
