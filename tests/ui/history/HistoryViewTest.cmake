include(${CMAKE_CURRENT_SOURCE_DIR}/ui/XvfbWindowTest.cmake)
