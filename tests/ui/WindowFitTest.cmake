# Every window's states on a private Xvfb display, twice: at 96 dpi, and with fonts at 144 dpi (the
# test turns Qt's scaling off then, so the text grows half as large again while pixels stay
# pixels). No window manager: one would clamp a large window to the small screen.
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-x-session.sh")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=xcb")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  TEST_SUFFIX ".at144dpi"
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
  ENVIRONMENT "QT_FONT_DPI=144")
