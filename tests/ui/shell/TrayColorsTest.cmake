# A tray selection owner made by the test on a private Xvfb display, with and without its colours.
include(${CMAKE_CURRENT_SOURCE_DIR}/ui/XvfbWindowTest.cmake)
