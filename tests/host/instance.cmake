# One running program per user session: the hand-over channel over the private session bus and over
# the local socket, with a helper program for what needs processes of their own.
add_executable(DorvikInstanceTestApp InstanceTestApp.cpp)
target_link_libraries(DorvikInstanceTestApp PRIVATE dorvik_options dorvik_host_instance)
dorvik_add_test(TestSingleInstance SOURCES TestSingleInstance.cpp LINKS dorvik_host_instance LABELS component)
target_compile_definitions(TestSingleInstance PRIVATE
    DORVIK_INSTANCE_TEST_APP="$<TARGET_FILE:DorvikInstanceTestApp>")
add_dependencies(TestSingleInstance DorvikInstanceTestApp)
