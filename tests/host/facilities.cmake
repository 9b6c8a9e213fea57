dorvik_add_test(TestIdleWatcher SOURCES TestIdleWatcher.cpp LINKS dorvik_host_facilities dorvik_clock)
dorvik_add_test(TestIdleCommands SOURCES TestIdleCommands.cpp LINKS dorvik_host_facilities LABELS component)
dorvik_add_test(TestSecretCommands SOURCES TestSecretCommands.cpp LINKS dorvik_host_facilities LABELS component)
dorvik_add_test(TestSecretNoService SOURCES TestSecretNoService.cpp LINKS dorvik_host_facilities LABELS component)
# A bus without the Secret Service and without service activation, so gnome-keyring can't be started.
set_property(TEST TestSecretNoService APPEND PROPERTY ENVIRONMENT DORVIK_TEST_NO_KEYRING=1)
dorvik_add_test(TestDockFlag SOURCES TestDockFlag.cpp LINKS dorvik_host_facilities)
