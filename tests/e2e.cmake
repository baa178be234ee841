# The driver that runs the real wizard in-process and works through its pages as a user
# would; the end-to-end tests and the headless demo run it inside the lab.
add_executable(zembrik-driver ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver.cpp)
target_link_libraries(zembrik-driver PRIVATE zembrik_core Qt6::Test)
set_target_properties(zembrik-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
