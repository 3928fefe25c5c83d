# Writes what the built binary prints for one of its generator flags into a
# file, gzipped when GZIP is given (as man pages and Debian changelogs are):
#   cmake -DBIN=... -DFLAG=--help-man -DOUT=authgauge.1 [-DGZIP=gzip] -P generate.cmake
# A failing binary must fail the build rather than install an empty page.
unset(ENV{COLUMNS})
if(FLAG)
  execute_process(COMMAND ${BIN} ${FLAG} OUTPUT_FILE ${OUT} ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${BIN} ${FLAG} failed (${rc}): ${err}")
  endif()
  file(SIZE ${OUT} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${BIN} ${FLAG} printed nothing")
  endif()
endif()
if(GZIP)
  # -n leaves the name and time stamp out, so the archive is reproducible.
  execute_process(COMMAND ${GZIP} -9nc ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GZIP} ${OUT} failed (${rc})")
  endif()
endif()
