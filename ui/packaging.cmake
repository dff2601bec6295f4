# cmake --install puts the two programs, their manual pages, the menu entry,
# the icons, the AppStream data and the documents in place; `cpack -G DEB` in
# the build folder makes a Debian package of the same.
include(GNUInstallDirs)

# The project has no home page and no address of its own, so the metadata
# names none. Debian requires a maintainer, and of a package built here that
# is whoever builds it: DEBFULLNAME and DEBEMAIL as Debian's own tools take
# them, else the author of the commit being built.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(builder "$ENV{DEBFULLNAME}")
  if(builder STREQUAL "")
    set(builder "Brenvik Tolvane builder")
  endif()
  set(builder "${builder} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  set(builder "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>"
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE builder OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(builder STREQUAL "")
    set(builder "The Brenvik Tolvane authors")
  endif()
endif()
set(BT_PACKAGE_MAINTAINER "${builder}" CACHE STRING "Maintainer of the Debian package: NAME <ADDRESS>")
set(BT_APPSTREAM_ID org.example.BrenvikTolvane)
set(BT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/brenvik-tolvane)
set(BT_PACKAGE_FILES ${CMAKE_CURRENT_BINARY_DIR}/package)

# The package version is the top entry of the changelog, which must name the
# version the project builds.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/changelog.Debian changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^brenvik-tolvane \\(([^-]+)-([^)]+)\\)")
  message(FATAL_ERROR "ui/changelog.Debian: no version in its first line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/changelog.Debian is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(BT_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/changelog.Debian changelog_date
     REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
string(REGEX REPLACE ".*, ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) .*" "\\3-\\2-\\1" BT_RELEASE_DATE
                     "${changelog_date}")
foreach(month IN ITEMS Jan:01 Feb:02 Mar:03 Apr:04 May:05 Jun:06 Jul:07 Aug:08 Sep:09 Oct:10
                       Nov:11 Dec:12)
  string(REPLACE ":" ";" pair ${month})
  list(GET pair 0 name)
  list(GET pair 1 number)
  string(REPLACE "-${name}-" "-${number}-" BT_RELEASE_DATE "${BT_RELEASE_DATE}")
endforeach()
string(REGEX REPLACE "-([0-9])$" "-0\\1" BT_RELEASE_DATE "${BT_RELEASE_DATE}")

configure_file(brenvik-tolvane.metainfo.xml.in
               ${BT_PACKAGE_FILES}/${BT_APPSTREAM_ID}.metainfo.xml @ONLY)

# Manual pages from the programs' own --help and --version, so they cannot
# drift apart, in English and in Japanese (the help of a Japanese locale, with
# help2man's Japanese section names); compressed without a time stamp, so
# every build gives the same bytes. help2man falls back to English titles
# where the locale is missing, so the build asks for it (scripts/setup makes
# it).
find_program(HELP2MAN help2man REQUIRED)
execute_process(COMMAND locale -a OUTPUT_VARIABLE locales ERROR_QUIET)
if(NOT locales MATCHES "(^|\n)ja_JP\\.(utf8|UTF-8)(\n|$)")
  message(FATAL_ERROR "The Japanese manual pages need the locale ja_JP.UTF-8: run scripts/setup")
endif()
set(brenvik-tolvane_h2m ${CMAKE_CURRENT_SOURCE_DIR}/brenvik-tolvane)
set(brenvik-scan_h2m ${CMAKE_SOURCE_DIR}/tools/brenvik-scan)
set(man_pages "")
set(man_pages_ja "")
foreach(page IN ITEMS "brenvik-tolvane|receive a handheld's library data over a serial line"
                      "brenvik-scan|decode a saved receive file into .mpf files")
  string(REPLACE "|" ";" page ${page})
  list(GET page 0 program)
  list(GET page 1 summary)
  set(man ${BT_PACKAGE_FILES}/${program}.1)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 LANG=C.UTF-8
            ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --section=1 --name=${summary}
            --include=${${program}_h2m}.h2m --output=${man}
            $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${man}
    DEPENDS ${program} ${${program}_h2m}.h2m
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${man}.gz)
  # The name line comes from the include file: help2man takes --name as
  # Latin-1. The help's line breaks inside Japanese sentences would show as
  # spaces.
  set(man_ja ${BT_PACKAGE_FILES}/ja/${program}.1)
  add_custom_command(OUTPUT ${man_ja}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BT_PACKAGE_FILES}/ja
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
            ${HELP2MAN} --locale=ja_JP.UTF-8 --no-info --no-discard-stderr --section=1
            --include=${${program}_h2m}.ja.h2m --output=${man_ja}
            $<TARGET_FILE:${program}>
    COMMAND perl ${CMAKE_CURRENT_SOURCE_DIR}/man_japanese_lines.pl ${man_ja}
    COMMAND gzip -9nf ${man_ja}
    DEPENDS ${program} ${${program}_h2m}.ja.h2m ${CMAKE_CURRENT_SOURCE_DIR}/man_japanese_lines.pl
    COMMENT "Writing the Japanese manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages_ja ${man_ja}.gz)
endforeach()
# The changelog signs its entry with the package's maintainer.
configure_file(changelog.Debian ${BT_PACKAGE_FILES}/changelog.Debian.in @ONLY)
add_custom_command(OUTPUT ${BT_PACKAGE_FILES}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${BT_PACKAGE_FILES}/changelog.Debian.in
          ${BT_PACKAGE_FILES}/changelog.Debian
  COMMAND gzip -9nf ${BT_PACKAGE_FILES}/changelog.Debian
  DEPENDS ${BT_PACKAGE_FILES}/changelog.Debian.in
  VERBATIM)
add_custom_target(bt_package_files ALL
  DEPENDS ${man_pages} ${man_pages_ja} ${BT_PACKAGE_FILES}/changelog.Debian.gz)

install(TARGETS brenvik-tolvane brenvik-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${man_pages_ja} DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(CODE "
  set(BT_DESKTOP_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}/brenvik-tolvane.desktop\")
  set(BT_DESKTOP_BUILT \"${BT_PACKAGE_FILES}/installed/brenvik-tolvane.desktop\")
  set(BT_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(BT_INSTALL_APPDIR \"${CMAKE_INSTALL_DATADIR}/applications\")")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/install_desktop_entry.cmake)
install(FILES ${BT_PACKAGE_FILES}/${BT_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(side IN LISTS BT_ICON_SIDES)
  install(FILES ${BT_ICON_DIR}/${side}x${side}/brenvik-tolvane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
install(FILES ${BT_ICON_DIR}/scalable/brenvik-tolvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/README.ja.md
              ${CMAKE_CURRENT_SOURCE_DIR}/copyright
              ${BT_PACKAGE_FILES}/changelog.Debian.gz
        DESTINATION ${BT_DOC_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brenvik-tolvane)
# The pictures and the sample receive file the README points at.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${BT_DOC_DIR}/docs
        OPTIONAL FILES_MATCHING PATTERN "*.png" PATTERN "getdata.txt")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvik-tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brenvik Tolvane authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "receive a handheld's library data over a serial line and extract MPF files")
# Lines as they appear in the package; Debian wants them under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Brenvik Tolvane receives the library data that a Zaurus handheld sends over
a serial cable, today mostly through a USB serial adapter. Every byte goes
into a receive file first, so nothing is lost; when the handheld ends the
transfer by a change of the CTS or DSR line, the web-page packages inside
are decoded into time-stamped .mpf files.
The window is in Japanese. The console scanner brenvik-scan converts a
saved receive file without the window.")
set(CPACK_PACKAGE_CONTACT "${BT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install step then sees the prefix /usr (the menu entry's Exec), not the
# staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BT_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps; these are loaded at run time
# (the platform plugins, the Japanese font and Qt's Japanese texts).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-wayland: a Wayland session without X has no other platform plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, qt6-wayland, fonts-ipafont-gothic, qt6-translations-l10n")
include(CPack)
