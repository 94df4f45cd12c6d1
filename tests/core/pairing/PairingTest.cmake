# Some joins are tried with the joiner's settings on a tmpfs of a few pages: every test of this
# file runs in a mount namespace of its own, so the machine never sees those mounts.
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/with-private-mounts.sh")
gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
