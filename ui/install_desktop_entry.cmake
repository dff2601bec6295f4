# Run by `cmake --install` (and by cpack): installs the menu entry with the
# installed program's absolute path in its Exec line. A menu started by a
# session whose PATH lacks the prefix's bin folder (~/.local/bin joins PATH
# only at the next login) still starts the program.
#
# In: BT_DESKTOP_SOURCE, BT_DESKTOP_BUILT (a file in the build folder),
# BT_INSTALL_BINDIR, BT_INSTALL_APPDIR (relative to the prefix, or absolute).
foreach(dir IN ITEMS BT_INSTALL_BINDIR BT_INSTALL_APPDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_full "${${dir}}")
  else()
    set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${BT_INSTALL_BINDIR_full}/brenvik-tolvane")
# The desktop entry's quoting: a path with anything but plain characters goes
# in double quotes, with ", `, $ and \ escaped; a % is doubled in any case.
# Then the value's own escape doubles each backslash.
string(REPLACE "%" "%%" exec "${program}")
if(NOT exec MATCHES "^[A-Za-z0-9/._+%-]+$")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  foreach(special IN ITEMS "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
file(READ "${BT_DESKTOP_SOURCE}" entry)
set(plain "\nExec=brenvik-tolvane\n")
string(FIND "${entry}" "${plain}" at)
if(at LESS 0)
  message(FATAL_ERROR "${BT_DESKTOP_SOURCE}: no line Exec=brenvik-tolvane")
endif()
string(REPLACE "${plain}" "\nExec=${exec}\n" entry "${entry}")
file(WRITE "${BT_DESKTOP_BUILT}" "${entry}")
file(INSTALL DESTINATION "${BT_INSTALL_APPDIR_full}" TYPE FILE FILES "${BT_DESKTOP_BUILT}")
