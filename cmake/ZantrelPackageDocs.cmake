# Run by CPack on the staged package: adds the copyright file and the gzipped
# changelog that every Debian package carries in /usr/share/doc/<package>.
set(doc_dir ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc_dir})
file(COPY_FILE ${CPACK_ZANTREL_DOCS_SOURCE}/copyright ${doc_dir}/copyright)
file(READ ${CPACK_ZANTREL_DOCS_SOURCE}/changelog changelog)
string(REPLACE "@VERSION@" "${CPACK_PACKAGE_VERSION}" changelog "${changelog}")
file(WRITE ${doc_dir}/changelog "${changelog}")
execute_process(COMMAND gzip -9nf ${doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${doc_dir}/copyright ${doc_dir}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
