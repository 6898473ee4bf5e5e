# What the consumers that build KyrIssue from source share: the consumer
# programs, linked to the libraries' targets, and the check that the library as a
# subproject built none of its tests, benchmarks or examples.

add_executable(consumer "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
target_compile_features(consumer PRIVATE cxx_std_20)
target_link_libraries(consumer PRIVATE KyrIssue::KyrIssue)

foreach(target IN ITEMS KyrIssue::KyrAssert KyrIssue::KyrDateTime KyrIssue::File)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "KyrIssue as a subproject does not bring ${target}")
    endif()
endforeach()

add_executable(file-consumer "${CMAKE_CURRENT_LIST_DIR}/file-main.cpp")
target_compile_features(file-consumer PRIVATE cxx_std_20)
target_link_libraries(file-consumer PRIVATE KyrIssue::File)
foreach(target IN ITEMS KyrTestSupport KyrLiteralStorage StorageTest StorageBenchmark
                        kyr-issue-demo)
    if(TARGET ${target})
        message(FATAL_ERROR "KyrIssue as a subproject builds ${target}")
    endif()
endforeach()
