# Runs two sessions of kyr-issue-demo in the working directory WORKDIR: the
# first with --reports FOLDER, which closes the model, takes the baseline and
# writes the reports with it; the second resumes the first one's log with
# --reports resume-FOLDER, against that baseline. Python's csv module reads the
# first CSV report back: its rows must be those of EXPECTED. Both folders keep
# their SARIF reports, where CI validates them with the SARIF multitool and
# matches the second with the first. EMULATOR, when set, runs the program (a
# cross build's Wine, say).
set(log "${FOLDER}-log.json")
foreach(run IN ITEMS "--log;${FOLDER}" "--resume;resume-${FOLDER}")
    list(GET run 0 option)
    list(GET run 1 folder)
    file(REMOVE_RECURSE "${WORKDIR}/${folder}")
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${option} "${log}" --reports "${folder}"
                    WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kyr-issue-demo ${option} --reports ${folder} exited with ${rc}:\n${out}")
    endif()
    foreach(report IN ITEMS issues.csv issues.sarif)
        if(NOT EXISTS "${WORKDIR}/${folder}/${report}")
            message(FATAL_ERROR "kyr-issue-demo ${option} --reports ${folder} wrote no ${report}")
        endif()
    endforeach()
endforeach()
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${WORKDIR}/${FOLDER}/issues.csv" "${EXPECTED}"
                        "${WORKDIR}/${FOLDER}/issues.sarif"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo's CSV report is not as expected")
endif()
