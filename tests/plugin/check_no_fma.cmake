# Fails if the module's code holds a fused multiply-add or multiply-subtract: x86's VFMADD,
# VFMSUB, VFNMADD, VFNMSUB (and the add/subtract alternating forms), ARM's FMADD, FMSUB, FNMADD,
# FNMSUB and the vector FMLA, FMLS.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR code STREQUAL "")
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[ \t](vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub)|fml[as])[ \t][^\n]*" fused "${code}")
list(LENGTH fused count)
if(count GREATER 0)
  list(GET fused 0 first)
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${MODULE}, e.g. ${first}")
endif()
message(STATUS "no fused multiply-add in ${MODULE}")
