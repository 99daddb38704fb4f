# Writes OUTPUT from `TRELLION frei0r-params --for kdenlive`.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${TRELLION} frei0r-params --for kdenlive OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TRELLION} frei0r-params --for kdenlive failed (${rc})")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
