# Every image the firmware build produces. The host side reads this list to
# check each image (tests/isa) and to find them by name; add_firmware_image()
# refuses a name that is missing here.
set(FIRMWARE_IMAGES
  runtime_test  # firmware/tests/runtime: proves the C runtime in the emulator
  demo          # firmware/tests/demo: interactive console demo
  libsys_test   # firmware/tests/libsys: the board support library in the real image
  console_test  # firmware/tests/console: console, keyboard, PS/2 and time services
  gdb_target    # firmware/tests/gdb: a program to drive from the debugger (tests/gdb)
  test_ac97     # firmware/app: the AC'97 test application
  ac97_test     # firmware/tests/ac97: the AC'97 controller and codec driven as the firmware does
  clib_test     # firmware/tests/clib: the C runtime under application code (names, printf, atomics)
  window_test   # firmware/tests/window: the board window: text screen, LEDs, keys echoed, framebuffer
)
