# Runs the script generator into OUTPUT and fails when its text differs from COMMITTED.
# cmake -DPYTHON=... -DGENERATOR=... -DCOMMITTED=... -DOUTPUT=... -P CompareGenerated.cmake
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
    message(FATAL_ERROR "the generator failed (${generated})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUTPUT}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    execute_process(COMMAND diff -u ${COMMITTED} ${OUTPUT})
    message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} writes; run the generator "
                        "and commit its output")
endif()
