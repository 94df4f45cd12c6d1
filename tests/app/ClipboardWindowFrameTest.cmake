# The window's frame as a window manager gives it: real windows under openbox on a private Xvfb.
include(${CMAKE_CURRENT_SOURCE_DIR}/ui/XvfbWindowTest.cmake)
