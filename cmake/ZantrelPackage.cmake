# The Debian package of the installed layout: `cmake --build build --target
# package` writes build/zantrel_<version>_amd64.deb. Linked libraries become
# dependencies through dpkg-shlibdeps; what the application runs rather than
# links is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane <zantrel@corvane.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PDF files smaller")
set(CPACK_PACKAGE_DESCRIPTION
  "Zantrel analyses a PDF file and writes a smaller copy of it by one of five
presets: it recompresses the images, turns the pages into pictures, or only
optimises the file's structure. Scanned pages can be given an invisible text
layer by optical character recognition, so that the compressed file becomes
searchable.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zantrel.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page-rendering library is private to the application and has no soname.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Run, not linked: text recognition, the opener of downloaded updates, the
# renderer's encoding data and base fonts, and glyphs for the Chinese and
# Japanese interface texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "tesseract-ocr, tesseract-ocr-eng, xdg-utils, poppler-data, fonts-urw-base35, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A Debian package carries its copyright and changelog files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ZantrelPackageDocs.cmake)
set(CPACK_ZANTREL_DOCS_SOURCE ${CMAKE_SOURCE_DIR}/resources/linux)
include(CPack)
