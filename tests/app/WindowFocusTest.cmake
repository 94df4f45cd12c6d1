# Real windows of other processes under a real window manager (openbox) on a private Xvfb display;
# the app's windows open beside them, from a menu clicked through XTEST or from no input at all.

include(${CMAKE_CURRENT_SOURCE_DIR}/support/focus-windows.cmake)
