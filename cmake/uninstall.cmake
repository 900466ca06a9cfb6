# SPDX-License-Identifier: MIT
# cmake -P uninstall.cmake, run by the "uninstall" target: removes every file
# that the last "cmake --install" of this build wrote, as listed in its
# install_manifest.txt, below $DESTDIR when that is set; then the directories
# that are tarvik's own, once empty. Nothing else is touched.
if(NOT EXISTS "${TARVIK_BINARY_DIR}/install_manifest.txt")
  message(FATAL_ERROR "uninstall: ${TARVIK_BINARY_DIR}/install_manifest.txt does not exist: "
    "this build was never installed")
endif()
file(STRINGS "${TARVIK_BINARY_DIR}/install_manifest.txt" installed)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(FATAL_ERROR "uninstall: cannot remove ${path}")
    endif()
    message(STATUS "Removed: ${path}")
  else()
    message(STATUS "Not there: ${path}")
  endif()
endforeach()
# Deepest first, separated by "|"; a directory that holds anything else
# stays.
string(REPLACE "|" ";" own_dirs "${TARVIK_OWN_DIRS}")
foreach(dir IN LISTS own_dirs)
  set(path "$ENV{DESTDIR}${dir}")
  if(IS_DIRECTORY "${path}")
    file(GLOB left LIST_DIRECTORIES true "${path}/*" "${path}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${path}")
      message(STATUS "Removed: ${path}/")
    endif()
  endif()
endforeach()
