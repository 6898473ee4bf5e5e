# Compile settings shared by the project's own targets. Consumers of the
# installed package get none of these: warnings as errors stay a CI matter.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# kyr_target_warnings(<target>): the warning level every project target builds with.
function(kyr_target_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KYRISSUE_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
            $<$<BOOL:${KYRISSUE_WARNINGS_AS_ERRORS}>:-Werror>)
    endif()
endfunction()

# kyr_shared_library(<target>): a shared library that exports only what its
# export macro marks, and that the host can unload again.
function(kyr_shared_library target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN"
        EXPORT_NAME ${target})
    if(WIN32)
        # KyrIssue.dll, as the host loads it; MinGW would call it libKyrIssue.dll.
        set_target_properties(${target} PROPERTIES PREFIX "")
    endif()
    target_compile_features(${target} PUBLIC cxx_std_20)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # STB_GNU_UNIQUE symbols (static data of inline templates) would make
        # the dynamic loader refuse to unload the library.
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # Keep the dynamic symbol table to the library's own API: without it
        # every std:: template instantiated inside would be exported too.
        set(script "${PROJECT_SOURCE_DIR}/cmake/kyr-exports.map")
        target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
    endif()
    kyr_target_warnings(${target})
    add_library(KyrIssue::${target} ALIAS ${target})
endfunction()
