# The Debian package, made by `cpack` in a build configured for /usr (scripts/package):
# smotrim_<version>_<arch>.deb, its dependencies computed by dpkg-shlibdeps from every ELF file
# it holds, the engine module (and so FFmpeg's libraries) included.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME smotrim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The smotrim developers <smotrim@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for short AVI clips, shown without sound")
set(CPACK_PACKAGE_DESCRIPTION
  "smotrim shows AVI clips in a small window, without sound: an AVI file or one of
eight built-in system clips. Before showing, the user sets how many times the
clip repeats, the frames it starts and stops at and whether its background is
transparent. The window speaks Russian.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# What every install gets but the licence's full text, and the package's own lintian overrides
# (see Install.cmake).
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian_package;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/smotrim/smotrim)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wayland sessions, Qt's dialogs in the user's language, and the faces that stand in for the
# window's font (one narrow enough for the number field); the program runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n, fonts-dejavu-core, fonts-urw-base35")
include(CPack)
