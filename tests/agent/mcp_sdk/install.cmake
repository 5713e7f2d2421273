# Installs the MCP SDK client into a build-folder copy of this folder:
#   cmake -DSOURCE=<this folder> -DTARGET=<copy> -P install.cmake
# "npm ci" runs only when the lock file differs from the one last installed.
find_program(NPM npm)
find_program(NODE node)
if(NOT NPM OR NOT NODE)
  message(FATAL_ERROR "The MCP SDK check needs node (>= 18) and npm; scripts/install-deps.sh installs them.")
endif()

file(MAKE_DIRECTORY ${TARGET})
foreach(name package.json package-lock.json client.mjs)
  file(COPY_FILE ${SOURCE}/${name} ${TARGET}/${name} ONLY_IF_DIFFERENT)
endforeach()

set(stamp ${TARGET}/installed-package-lock.json)
if(EXISTS ${stamp} AND EXISTS ${TARGET}/node_modules)
  file(SHA256 ${stamp} installed)
  file(SHA256 ${TARGET}/package-lock.json wanted)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()

# npm's cache and logs stay in the build folder, out of the user's home.
set(ENV{npm_config_cache} ${TARGET}/npm-cache)
set(ENV{npm_config_update_notifier} false)
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
  WORKING_DIRECTORY ${TARGET} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${TARGET} (${result})")
endif()
file(COPY_FILE ${TARGET}/package-lock.json ${stamp})
