# The SignalR hub client.
