# Checks ostrel.exe's import and export tables with objdump -p: the engine and
# the five plug-in libraries are load-time imports, no MinGW runtime library
# is, and the built-in push-core plug-in's two registration functions are
# exported. Run with -DOBJDUMP=... -DEXECUTABLE=...
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE tables RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed: ${status}")
endif()

set(failures)
foreach(library ostrel_engine ostrel_auto_update ostrel_file_dialog ostrel_secure_storage ostrel_share
    ostrel_url_launcher)
  if(NOT tables MATCHES "DLL Name: ${library}\\.dll")
    list(APPEND failures "${library}.dll is not imported")
  endif()
endforeach()
foreach(runtime libstdc\\+\\+ libgcc libwinpthread)
  if(tables MATCHES "DLL Name: ${runtime}")
    list(APPEND failures "a MinGW runtime library (${runtime}) is imported")
  endif()
endforeach()
foreach(export "\\] PushCorePluginRegisterWithRegistrar\n" "\\] _ZN14PushCorePlugin23register_with_registrar")
  if(NOT tables MATCHES "${export}")
    list(APPEND failures "no export matching ${export}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXECUTABLE}:\n  ${text}")
endif()
