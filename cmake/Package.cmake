# The Debian package: "cpack -G DEB" in a build configured with the prefix
# /usr (scripts/package configures, builds and packs).

set(CPACK_PACKAGE_NAME marlitune)
set(CPACK_PACKAGE_VENDOR "The Marlitune developers")
set(CPACK_PACKAGE_CONTACT "The Marlitune developers <${MARLITUNE_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write the same ID3 tags into many MP3 files at once")
# Lines as the control file shows them (cpack indents them, a blank one
# becomes " .").
set(CPACK_PACKAGE_DESCRIPTION [[
Marlitune writes the same ID3 tag values into many MP3 files at once.
Build a list of files (picked in a dialog, gathered from a folder tree
or dropped from a file manager), type the title, artist, album, track,
year, genre and comment, and every file gets an ID3v1 block and an
ID3v2.3 tag holding exactly those values.

Tags are rewritten in place when the old tag has room; a file that must
grow is written beside the original and renamed over it only when
complete, and the audio is never touched.

The command marlitune-cli runs the same engine from a shell.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MARLITUNE_HOME_PAGE})
# The libraries the programs link come from dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins (xcb, wayland, offscreen) at run time, so no
# linked library names them: without them the window cannot start.
if(MARLITUNE_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every Debian package carries its copyright and changelog.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
string(TIMESTAMP MARLITUNE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${doc_dir})

include(CPack)
