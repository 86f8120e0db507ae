# Runs a fuzz program once over every file of a corpus and fails when it does (a crash, a sanitizer report, an
# input that runs longer than TIMEOUT seconds):
#   cmake -DPROGRAM=<fuzz program> -DCORPUS=<folder> -DWORK=<scratch folder> [-DTIMEOUT=<s>] -P RunFuzzCorpus.cmake
# The files go on the command line one by one, so a libFuzzer program only replays them (-runs=0) and never
# writes into the corpus. The program runs in WORK, with a home, XDG folders, TMPDIR and platform root of its own
# there (as the test main gives each test program), so no target touches the user's files; WORK is emptied first.
foreach(var PROGRAM CORPUS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunFuzzCorpus: -D${var}=... missing")
  endif()
endforeach()
if(NOT DEFINED TIMEOUT)
  set(TIMEOUT 10)
endif()

file(GLOB_RECURSE inputs LIST_DIRECTORIES false ${CORPUS}/*)
list(SORT inputs)
list(LENGTH inputs count)
if(count EQUAL 0)
  message(FATAL_ERROR "RunFuzzCorpus: no inputs in ${CORPUS}")
endif()

file(REMOVE_RECURSE ${WORK})
foreach(sub .config .local/share .cache tmp runtime platform Desktop)
  file(MAKE_DIRECTORY ${WORK}/home/${sub})
endforeach()
file(CHMOD ${WORK}/home/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{HOME} ${WORK}/home)
set(ENV{XDG_CONFIG_HOME} ${WORK}/home/.config)
set(ENV{XDG_DATA_HOME} ${WORK}/home/.local/share)
set(ENV{XDG_CACHE_HOME} ${WORK}/home/.cache)
set(ENV{XDG_RUNTIME_DIR} ${WORK}/home/runtime)
set(ENV{XDG_DESKTOP_DIR} ${WORK}/home/Desktop)
set(ENV{TMPDIR} ${WORK}/home/tmp)
set(ENV{VOCORA_PLATFORM_ROOT} ${WORK}/home/platform)

execute_process(COMMAND ${PROGRAM} -runs=0 -timeout=${TIMEOUT} ${inputs}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${WORK})
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} failed (${rc}) on an input of ${CORPUS} (the last \"Running:\" line above)")
endif()
message(STATUS "${count} inputs of ${CORPUS} ran clean")
