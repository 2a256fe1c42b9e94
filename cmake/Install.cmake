# What `cmake --install` puts where (GNU layout; under /usr the library folder is the
# multiarch one): the viewer and the probe, the engine module in a folder of its own, the
# launcher entry, the icon, the AppStream metadata, the manual pages and the licence.
set(dist ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS smotrim smotrim-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS smotrim_engine_module LIBRARY DESTINATION ${SMOTRIM_ENGINE_INSTALL_DIR})

install(FILES ${dist}/${SMOTRIM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${SMOTRIM_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

configure_file(${dist}/${SMOTRIM_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${SMOTRIM_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${SMOTRIM_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages go in compressed, as Debian keeps them.
set(man_pages)
foreach(page smotrim.1 smotrim-probe.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${dist}/${page} > ${compressed}
    DEPENDS ${dist}/${page}
    VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(smotrim_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${dist}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
