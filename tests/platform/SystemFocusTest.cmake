# Real windows of other processes under a real window manager (openbox) on a private Xvfb display.
# The test program is on that display too, for the tray menu it opens: the focus-keeping capturer
# and the tray menu of the shell run over the real focus adapter, in a GUI application.
set(test_main uitestmain)
target_link_libraries(${target} PRIVATE KelvandrumUI)
if(NOT TARGET platform_FocusTestWindow)
  add_executable(platform_FocusTestWindow ${CMAKE_CURRENT_SOURCE_DIR}/platform/FocusTestWindow.cpp)
  target_link_libraries(platform_FocusTestWindow PRIVATE Qt6::Widgets)
endif()
add_dependencies(${target} platform_FocusTestWindow)
# XTEST types the keys into the tray menu.
if(NOT TARGET PkgConfig::KELVANDRUM_XCB_XTEST)
  pkg_check_modules(KELVANDRUM_XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
endif()
target_link_libraries(${target} PRIVATE PkgConfig::XCB PkgConfig::KELVANDRUM_XCB_XTEST)
target_compile_definitions(${target} PRIVATE KELVANDRUM_FOCUS_TEST_WINDOW="$<TARGET_FILE:platform_FocusTestWindow>")
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-x-session.sh;--wm")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=xcb")
