# cmake --install puts the program, its menu entry, its icon and the README in
# place; `cpack -G DEB` in the build folder makes a Debian package of the same.
include(GNUInstallDirs)

install(TARGETS brenvik-tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/brenvik-tolvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(side IN LISTS BT_ICON_SIDES)
  install(FILES ${BT_ICON_DIR}/${side}x${side}/brenvik-tolvane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvik-tolvane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvik-tolvane/docs
        OPTIONAL FILES_MATCHING PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvik-tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brenvik Tolvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Receives a handheld's library data over a serial cable and extracts its MPF files")
set(CPACK_PACKAGE_CONTACT "Brenvik Tolvane developers <maintainers@brenvik-tolvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries come from dpkg-shlibdeps; these are loaded at run time
# (the platform plugins, the Japanese font and Qt's Japanese texts).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6serialport6, qt6-qpa-plugins, fonts-ipafont-gothic, qt6-translations-l10n")
include(CPack)
