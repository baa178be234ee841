# The impaired wire of the lab (tests/lab/impair): a relay between the PC's and the
# device's interfaces, in the build folder's top so that the lab finds it there.
add_executable(zembrik-lab-relay ${CMAKE_CURRENT_SOURCE_DIR}/lab/relay.cpp)
set_target_properties(zembrik-lab-relay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
