# The installed layout: PREFIX/bin/zantrel; the page-rendering library and its
# worker in PREFIX/lib/zantrel, where the library locator's first bundle folder
# and the library's own "worker beside me" rule find them; the notices in
# PREFIX/share/zantrel, the installed resource folder; and what a desktop needs
# to list the application: its entry, its icons and its software-centre record.
# Only what the application runs with is installed (no tests, tools or drivers).
include(GNUInstallDirs)

set(ZANTREL_APP_ID dev.corvane.zantrel)
# GTK names the window's class after the program's name, capitalised.
set(ZANTREL_WM_CLASS Zantrel)
set(linux_resources ${CMAKE_SOURCE_DIR}/resources/linux)

install(TARGETS zantrel RUNTIME DESTINATION bin)
install(TARGETS pdfium LIBRARY DESTINATION lib/zantrel)
install(TARGETS pdfium-render-worker RUNTIME DESTINATION lib/zantrel)
install(FILES ${CMAKE_SOURCE_DIR}/resources/THIRD_PARTY_LICENSES.md DESTINATION share/zantrel)

configure_file(${linux_resources}/${ZANTREL_APP_ID}.desktop ${CMAKE_BINARY_DIR}/${ZANTREL_APP_ID}.desktop @ONLY)
configure_file(${linux_resources}/${ZANTREL_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/${ZANTREL_APP_ID}.metainfo.xml
  @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${ZANTREL_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/${ZANTREL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
