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

file(MAKE_DIRECTORY ${TARGET})
foreach(name package.json package-lock.json)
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

execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --cache ${TARGET}/npm-cache
  WORKING_DIRECTORY ${TARGET} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${TARGET} (${result})")
endif()
# Two of the packages put their platform's binary in place from a package already installed
# beside them; no other install script runs.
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
file(COPY_FILE ${TARGET}/package-lock.json ${stamp})
