# The offline journal's mark and set-aside list over a real journal in a temporary folder, in a fixed
# UTC+01:00 zone.
dorvik_add_test(TestOfflineWidgets SOURCES TestOfflineWidgets.cpp LINKS dorvik_ui_tracking_offline LABELS component)
set_property(TEST TestOfflineWidgets APPEND PROPERTY ENVIRONMENT "TZ=<+01>-1")
