# The island's views in a window (offscreen) on every store over fakes: the
# root view's reveal rules, tabs, footer and the symbol table.
tessermoor_add_test(tests_root_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/RootViewTests.cpp LIBS tm_testsupport_views
  TIMEOUT 120)

# The clipboard, media, alerts and plugins views on their stores over fakes.
tessermoor_add_test(tests_module_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleViewTests.cpp
  LIBS tm_testsupport_views TIMEOUT 180)
