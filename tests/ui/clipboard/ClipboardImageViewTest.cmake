# The clipboard is the real X clipboard of a private Xvfb display, read back by xclip. Copy goes
# through the app's clipboard adapter, as in the app. Run twice: at 96 dpi, and with fonts at 144 dpi
# (the test turns Qt's scaling off then), where the pen's points are more pixels.
target_link_libraries(${target} PRIVATE KelvandrumPlatform)
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-x-session.sh")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=xcb")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  TEST_SUFFIX ".at144dpi"
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_FONT_DPI=144")
