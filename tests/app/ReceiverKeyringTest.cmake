# The receiver meets a real Secret Service: every test of this file runs inside a private session
# bus with a throwaway keyring daemon, never the user's own; the bus starts nothing on demand, so
# a test can take the service away.
target_link_libraries(${target} PRIVATE KelvandrumPlatform Qt6::DBus)
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-secret-service.sh;--no-activation")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
