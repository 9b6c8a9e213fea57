# The SignalR hub client: JSON hub protocol over WebSockets, Server-Sent Events or long polling.
dorvik_library(dorvik_signalr
    SOURCES
        signalr/HubConnection.h signalr/HubConnection.cpp
        signalr/HubConnectionOptions.h
        signalr/HubError.h
        signalr/HubProtocol.h signalr/HubProtocol.cpp
        signalr/HubUrl.h signalr/HubUrl.cpp
        signalr/RecordBuffer.h signalr/RecordBuffer.cpp
        signalr/Wakeup.h signalr/Wakeup.cpp
        signalr/Transport.h
        signalr/HttpSender.h signalr/HttpSender.cpp
        signalr/WebSocketTransport.h signalr/WebSocketTransport.cpp
        signalr/ServerSentEventsParser.h signalr/ServerSentEventsParser.cpp
        signalr/ServerSentEventsTransport.h signalr/ServerSentEventsTransport.cpp
        signalr/LongPollingTransport.h signalr/LongPollingTransport.cpp
    LINKS Qt6::Core Qt6::Network Qt6::WebSockets QCoro6::Core QCoro6::Network QCoro6::WebSockets)
