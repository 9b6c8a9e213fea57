# The capture client of the PostHog analytics API: batching, retries and the anonymous identity.
dorvik_library(dorvik_posthog
    SOURCES
        posthog/CaptureOptions.h
        posthog/CaptureClient.h posthog/CaptureClient.cpp
    LINKS Qt6::Core Qt6::Network dorvik_files)
