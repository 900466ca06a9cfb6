# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE). For a
# .deb, CPack finds the shared library dependencies with dpkg-shlibdeps and
# the programs among the files with file(1); without dpkg-shlibdeps it leaves
# the package's Depends without libc6 and libstdc++, silently, and a package
# that installs where its libraries are missing must never be built.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool IN LISTS CPACK_TARVIK_PACKAGE_TOOLS)
    find_program(tarvik_tool_${tool} ${tool})
    if(NOT tarvik_tool_${tool})
      message(FATAL_ERROR "cpack: ${tool} not found: building the .deb needs the Debian packages "
        "dpkg-dev and file (apt-get install dpkg-dev file)")
    endif()
  endforeach()
endif()
