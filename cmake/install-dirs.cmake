# SPDX-License-Identifier: MIT
# Included by cmake_install.cmake. CMake creates an install's directories
# with mkdir(2), so a packager's umask 077 makes /usr/share/doc/tarvik 0700
# whatever CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says. The first rule
# notes which directories the install is about to create; the last makes
# exactly those 0755. A directory of the system that was there
# (/usr/local/share, say) keeps its mode.

# dirs: the install's directories, relative to the prefix.
function(tarvik_note_new_dirs dirs)
  set(new)
  foreach(dir IN LISTS dirs)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}")
    while(NOT EXISTS "${path}" AND NOT path STREQUAL "$ENV{DESTDIR}" AND NOT path STREQUAL "/")
      list(APPEND new "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  # A staging tree (DESTDIR, as debian/tmp) is all the package's: the
  # directories of the prefix in it too, which the packager may have made.
  if(NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{DESTDIR}" STREQUAL "/")
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    while(NOT path STREQUAL "$ENV{DESTDIR}" AND NOT path STREQUAL "/" AND NOT path STREQUAL "")
      list(APPEND new "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endif()
  list(REMOVE_DUPLICATES new)
  set(tarvik_new_dirs "${new}" PARENT_SCOPE)
endfunction()

function(tarvik_open_new_dirs)
  foreach(path IN LISTS tarvik_new_dirs)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
