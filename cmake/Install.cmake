# What `cmake --install` puts where (GNU layout; under /usr the library folder is the
# multiarch one): the viewer, the probe and the thumbnailer, the engine module in a folder of
# its own, the launcher entry, the thumbnailer's entry, the icon, the AppStream metadata, the
# manual pages, the changelog and the licence.
set(dist ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS smotrim smotrim-probe smotrim-thumbnailer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS smotrim_engine_module LIBRARY DESTINATION ${SMOTRIM_ENGINE_INSTALL_DIR})

# A stripped install (`cmake --install --strip`, and so the package) also loses what strip
# leaves behind: the toolchain's .comment and .note sections, which Debian strips too.
foreach(binary ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:smotrim>
               ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:smotrim-probe>
               ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:smotrim-thumbnailer>
               ${SMOTRIM_ENGINE_INSTALL_DIR}/$<TARGET_FILE_NAME:smotrim_engine_module>)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${binary}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

install(FILES ${dist}/${SMOTRIM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# File managers find the thumbnailer through its entry and show a clip's first frame as its icon.
install(FILES ${dist}/smotrim.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(DIRECTORY ${SMOTRIM_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

configure_file(${dist}/${SMOTRIM_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${SMOTRIM_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${SMOTRIM_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog go in compressed, as Debian keeps them (without a time stamp,
# so that a rebuild gives the same bytes).
function(smotrim_compress source compressed)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    VERBATIM)
endfunction()

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
set(man_pages)
foreach(page smotrim.1 smotrim-probe.1 smotrim-thumbnailer.1)
  smotrim_compress(${dist}/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
# The package is native (its version has no Debian revision), so its changelog is changelog.gz.
smotrim_compress(${dist}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(smotrim_compressed_docs ALL DEPENDS ${man_pages} ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${dist}/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence's full text, which the package leaves out: Debian has it in
# /usr/share/common-licenses/GPL-3, and the copyright file points there.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence_text)
# What lintian is told about the package, installed only into the package.
install(FILES ${dist}/smotrim.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME smotrim COMPONENT debian_package EXCLUDE_FROM_ALL)
