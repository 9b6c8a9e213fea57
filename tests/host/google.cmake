# Google sign-in: the loopback flow driven through the bridge by a scripted browser, against a
# scripted token endpoint and against the devserver's stand-in Google; the real browser opener with
# $BROWSER, and the whole way through xdg-open with a scripted browser (scripted_browser.py). The
# development overrides are checked on both sides: the host's endpoints and the interface's client.
dorvik_add_test(TestGoogleSignIn SOURCES TestGoogleSignIn.cpp LINKS dorvik_host_google dorvik_ui_service Qt6::Network
    LABELS component)
