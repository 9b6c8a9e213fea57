# Google sign-in: the loopback flow with PKCE behind the `google_sign_in` command, the endpoint
# settings, and the browser opener it uses.
dorvik_library(dorvik_host_google
    SOURCES
        google/GoogleEndpoints.h google/GoogleEndpoints.cpp
        google/GoogleSignIn.h google/GoogleSignIn.cpp
        google/GoogleSignInCommand.h google/GoogleSignInCommand.cpp
        platform/BrowserOpener.h
        platform/DesktopBrowserOpener.h platform/DesktopBrowserOpener.cpp
    LINKS dorvik_host_core dorvik_buildsettings Qt6::Core Qt6::Gui Qt6::Network)
