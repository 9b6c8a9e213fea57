# Settings fixed when the program is built. None of them is written in a source file; they all reach
# the code through the generated header dorvik/BuildSettings.h.
set(DORVIK_API_BASE_URL "http://127.0.0.1:44301" CACHE STRING "Production service address")
set(DORVIK_SIGNUP_URL "http://127.0.0.1:44301/account/register" CACHE STRING "Sign-up page shown on the sign-in screen")
set(DORVIK_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client id (empty hides Google sign-in)")
set(DORVIK_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google OAuth client secret")
set(DORVIK_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google authorization endpoint")
set(DORVIK_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token" CACHE STRING "Google token endpoint")
set(DORVIK_UPDATE_FEED_URL "" CACHE STRING "Update feed address (empty: no update checks)")
set(DORVIK_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of the update feed")
set(DORVIK_ANALYTICS_KEY "" CACHE STRING "Analytics project key (empty: no analytics traffic)")
set(DORVIK_ANALYTICS_HOST "" CACHE STRING "Analytics ingestion host")
set(DORVIK_ANALYTICS_UI_HOST "" CACHE STRING "Analytics UI host")

configure_file(${PROJECT_SOURCE_DIR}/config/BuildSettings.h.in
    ${PROJECT_BINARY_DIR}/generated/dorvik/BuildSettings.h @ONLY)
add_library(dorvik_buildsettings INTERFACE)
target_include_directories(dorvik_buildsettings INTERFACE ${PROJECT_BINARY_DIR}/generated)
