# Runs kyr-issue-demo with --reports in FOLDER (a folder of the working
# directory WORKDIR), then reads the CSV report back with Python's csv module:
# its rows must be those of EXPECTED. The SARIF report stays in the folder,
# where CI validates it with the SARIF multitool. EMULATOR, when set, runs the
# program (a cross build's Wine, say).
file(REMOVE_RECURSE "${WORKDIR}/${FOLDER}")
execute_process(COMMAND ${EMULATOR} "${DEMO}" --log "${FOLDER}-log.json" --reports "${FOLDER}"
                WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kyr-issue-demo --reports ${FOLDER} exited with ${rc}:\n${out}")
endif()
foreach(report IN ITEMS issues.csv issues.sarif)
    if(NOT EXISTS "${WORKDIR}/${FOLDER}/${report}")
        message(FATAL_ERROR "kyr-issue-demo --reports ${FOLDER} wrote no ${report}")
    endif()
endforeach()
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${WORKDIR}/${FOLDER}/issues.csv" "${EXPECTED}"
                        "${WORKDIR}/${FOLDER}/issues.sarif"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo's CSV report is not as expected")
endif()
