# Real windows of other processes under a real window manager (openbox) on a private Xvfb display.
# The test program is on that display too, for the tray menu it opens: the focus-keeping capturer
# and the tray menu of the shell run over the real focus adapter, in a GUI application.
set(test_main uitestmain)
target_link_libraries(${target} PRIVATE KelvandrumUI)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/focus-windows.cmake)
