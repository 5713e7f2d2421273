# Installs the coding assistants' command-line tools into a build-folder copy of this folder:
#   cmake -DSOURCE=<this folder> -DTARGET=<copy> -P install.cmake
# "npm ci" runs only when the lock file differs from the one last installed; npm's cache lives
# in the copy too.
find_program(NPM npm)
find_program(NODE node)
if(NOT NODE)
  message(FATAL_ERROR "The real-tool tests need node (>= 20) on PATH; scripts/install-deps.sh installs it.")
endif()
if(NOT NPM)
  message(FATAL_ERROR "The real-tool tests need npm on PATH; scripts/install-deps.sh installs it.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../support/npm_install.cmake)
npm_copy_package(${SOURCE} ${TARGET} package.json package-lock.json)
npm_installed(${TARGET} installed)
if(installed)
  return()
endif()
npm_ci(${NPM} ${TARGET} --cache ${TARGET}/npm-cache)
# Two of the packages put their platform's binary in place from a package already installed
# beside them; no other install script runs. opencode's makes its folders under the home's XDG
# folders: a home in the copy keeps them out of the user's.
file(MAKE_DIRECTORY ${TARGET}/home)
set(ENV{HOME} ${TARGET}/home)
foreach(variable XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME)
  unset(ENV{${variable}})
endforeach()
foreach(step "@anthropic-ai/claude-code;install.cjs" "opencode-ai;postinstall.mjs")
  list(GET step 0 package)
  list(GET step 1 script)
  execute_process(COMMAND ${NODE} ${script} WORKING_DIRECTORY ${TARGET}/node_modules/${package}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${package}: ${script} failed (${result})")
  endif()
endforeach()
foreach(tool claude codex opencode)
  if(NOT EXISTS ${TARGET}/node_modules/.bin/${tool})
    message(FATAL_ERROR "${tool} is missing from ${TARGET}/node_modules/.bin after the install")
  endif()
endforeach()
npm_mark_installed(${TARGET})
