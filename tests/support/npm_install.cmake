# What the npm fixtures share: a build-folder copy of a package folder, installed with
# "npm ci" only when its lock file differs from the one last installed.

# Copies the named files of `source` into `target`.
function(npm_copy_package source target)
  file(MAKE_DIRECTORY ${target})
  foreach(name ${ARGN})
    file(COPY_FILE ${source}/${name} ${target}/${name} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()

# Sets `out` to TRUE when `target` holds an install of its current lock file.
function(npm_installed target out)
  set(${out} FALSE PARENT_SCOPE)
  set(stamp ${target}/installed-package-lock.json)
  if(EXISTS ${stamp} AND EXISTS ${target}/node_modules)
    file(SHA256 ${stamp} installed)
    file(SHA256 ${target}/package-lock.json wanted)
    if(installed STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Runs "npm ci" without install scripts in `target`, with the further npm arguments given.
function(npm_ci npm target)
  # npm's cache and logs stay in the build folder, out of the user's home.
  set(ENV{npm_config_cache} ${target}/npm-cache)
  set(ENV{npm_config_update_notifier} false)
  execute_process(COMMAND ${npm} ci --ignore-scripts --no-audit --no-fund ${ARGN}
    WORKING_DIRECTORY ${target} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${target} (${result})")
  endif()
endfunction()

# Records the lock file of `target` as installed.
function(npm_mark_installed target)
  file(COPY_FILE ${target}/package-lock.json ${target}/installed-package-lock.json)
endfunction()
