# The same private session as the key catcher test: real key presses into windows under a window manager.
include(${CMAKE_CURRENT_SOURCE_DIR}/ui/settings/ShortcutKeyCatcherTest.cmake)
