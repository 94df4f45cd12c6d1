# A whole uninstall in a throwaway home with a private Secret Service, and every test runs inside
# tests/support/with-secret-service.sh. The done screen's texts come from the uninstall window's
# text table.
target_link_libraries(${target} PRIVATE KelvandrumUI)
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-secret-service.sh")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
