# Runs RUNNER with PROGRAM (fuzz_abort_marker) over three temporary corpora: one of plain inputs must pass; the
# same with an input that crashes the target, and with one that hangs it, must fail and name that input.
#   cmake -DPROGRAM=<fuzz_abort_marker> -DRUNNER=<RunFuzzCorpus.cmake> -DWORK=<scratch folder> -P ExpectFailure.cmake
file(REMOVE_RECURSE ${WORK})

# Runs the corpus of `files` (name=content pairs) and checks the outcome; `expect` is "pass" or a pattern the
# failing run's output must match.
function(check label expect timeout)
  set(corpus ${WORK}/${label})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 name)
    list(GET parts 1 content)
    file(WRITE ${corpus}/${name} ${content})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${PROGRAM} -DCORPUS=${corpus} -DWORK=${WORK}/run
                          -DTIMEOUT=${timeout} -P ${RUNNER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "pass")
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "${label}: the runner failed on plain inputs (${rc}):\n${out}")
    endif()
  elseif(rc STREQUAL "0")
    message(FATAL_ERROR "${label}: the runner passed a corpus it must fail on:\n${out}")
  elseif(NOT out MATCHES "${expect}")
    message(FATAL_ERROR "${label}: the runner failed (${rc}) without saying \"${expect}\":\n${out}")
  endif()
  message(STATUS "${label}: as expected")
endfunction()

check(plain pass 10 "a-plain=one" "c-plain=two")
check(crash "Running: [^\n]*b-crash-input\n" 10 "a-plain=one" "b-crash-input=VOCORA-FUZZ-CRASH" "c-plain=two")
check(hang "timeout after 1 seconds" 1 "a-plain=one" "b-hang-input=VOCORA-FUZZ-HANG" "c-plain=two")
file(REMOVE_RECURSE ${WORK})
