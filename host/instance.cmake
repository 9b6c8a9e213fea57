# dorvik_host_instance: one running program per user session. A later start hands its arguments to the
# running one over the session bus, or over a local socket in the runtime folder where there is no bus;
# a start with a command (dorvik --status) reaches it without a display.
dorvik_library(dorvik_host_instance
    SOURCES
        InstanceMessage.h InstanceMessage.cpp
        InstanceBusChannel.h InstanceBusChannel.cpp
        InstanceSocketChannel.h InstanceSocketChannel.cpp
        SingleInstance.h SingleInstance.cpp
        ConsoleCommand.h ConsoleCommand.cpp
    LINKS dorvik_host_core Qt6::Core Qt6::Network Qt6::DBus)
