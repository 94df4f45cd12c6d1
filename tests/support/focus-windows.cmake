# Shared by the tests that put real windows of other processes under openbox on a private Xvfb
# display and type into them through XTEST: the other process's window, XTEST, and the session.
if(NOT TARGET platform_FocusTestWindow)
  add_executable(platform_FocusTestWindow ${CMAKE_CURRENT_SOURCE_DIR}/platform/FocusTestWindow.cpp)
  target_link_libraries(platform_FocusTestWindow PRIVATE Qt6::Widgets PkgConfig::XCB)
endif()
add_dependencies(${target} platform_FocusTestWindow)
if(NOT TARGET PkgConfig::KELVANDRUM_XCB_XTEST)
  pkg_check_modules(KELVANDRUM_XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
endif()
target_link_libraries(${target} PRIVATE PkgConfig::XCB PkgConfig::KELVANDRUM_XCB_XTEST)
target_compile_definitions(${target} PRIVATE KELVANDRUM_FOCUS_TEST_WINDOW="$<TARGET_FILE:platform_FocusTestWindow>")
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-x-session.sh;--wm")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=xcb")
