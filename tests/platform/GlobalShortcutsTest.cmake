# Every test of this file runs against a private Xvfb display of its own, never the user's.
if(NOT TARGET PkgConfig::KELVANDRUM_XCB_XTEST)
  pkg_check_modules(KELVANDRUM_XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
endif()
target_link_libraries(${target} PRIVATE PkgConfig::XCB PkgConfig::KELVANDRUM_XCB_XTEST)
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-x-session.sh")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
