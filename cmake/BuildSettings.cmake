# Settings fixed when the program is built. None of them is written in a source file; they all reach
# the code through the generated header dorvik/BuildSettings.h.
set(DORVIK_API_BASE_URL "http://127.0.0.1:44301" CACHE STRING "Production service address")
set(DORVIK_SIGNUP_URL "http://127.0.0.1:44301/account/register" CACHE STRING "Sign-up page shown on the sign-in screen")
set(DORVIK_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client id (empty hides Google sign-in)")
set(DORVIK_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google OAuth client secret")
set(DORVIK_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google authorization endpoint")
set(DORVIK_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token" CACHE STRING "Google token endpoint")
# The update feed (an https address whose path is /desktop/latest.json) and the minisign public key
# its packages are signed with: base64 of the whole two-line public-key file, 152 characters. The
# defaults are placeholders: a host that does not exist and a throw-away key whose secret half was
# never kept. A release build sets the publisher's feed and key.
set(DORVIK_UPDATER_ENDPOINT "https://releases.dorvik.karvelin.invalid/desktop/latest.json"
    CACHE STRING "Update feed address (https)")
set(DORVIK_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUY2RTAxMzkxNDg5NTVERQpSV1RlVllrVU9RRnVyN3JHOXovQWxYeDB2QTNDVkh1anNUbnBHZzkxSEZMTVFqU1NVcFFJdFEwNgo="
    CACHE STRING "minisign public key of update packages (base64 of the public-key file)")
set(DORVIK_ANALYTICS_KEY "" CACHE STRING "Analytics project key (empty: no analytics traffic)")
set(DORVIK_ANALYTICS_HOST "" CACHE STRING "Analytics ingestion host")
set(DORVIK_ANALYTICS_UI_HOST "" CACHE STRING "Analytics UI host")

configure_file(${PROJECT_SOURCE_DIR}/config/BuildSettings.h.in
    ${PROJECT_BINARY_DIR}/generated/dorvik/BuildSettings.h @ONLY)
add_library(dorvik_buildsettings INTERFACE)
target_include_directories(dorvik_buildsettings INTERFACE ${PROJECT_BINARY_DIR}/generated)

# The program's version, from project(VERSION …), through dorvik/Version.h: a target of its own, so
# that what only shows the version does not see the settings above.
configure_file(${PROJECT_SOURCE_DIR}/config/Version.h.in ${PROJECT_BINARY_DIR}/generated-version/dorvik/Version.h @ONLY)
add_library(dorvik_version INTERFACE)
target_include_directories(dorvik_version INTERFACE ${PROJECT_BINARY_DIR}/generated-version)
