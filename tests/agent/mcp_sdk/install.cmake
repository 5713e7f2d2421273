# Installs the MCP SDK client into a build-folder copy of this folder:
#   cmake -DSOURCE=<this folder> -DTARGET=<copy> -P install.cmake
# "npm ci" runs only when the lock file differs from the one last installed.
find_program(NPM npm)
find_program(NODE node)
if(NOT NPM OR NOT NODE)
  message(FATAL_ERROR "The MCP SDK check needs node (>= 18) and npm; scripts/install-deps.sh installs them.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../support/npm_install.cmake)
npm_copy_package(${SOURCE} ${TARGET} package.json package-lock.json client.mjs)
npm_installed(${TARGET} installed)
if(NOT installed)
  npm_ci(${NPM} ${TARGET})
  npm_mark_installed(${TARGET})
endif()
