# Where the libraries and their headers are installed; each library's own
# CMakeLists installs it with kyr_install_library. The headers go into a folder
# of their own, <prefix>/include/KyrIssue, which is the include directory of
# the installed targets: host code still writes #include <KyrIssue.h>.
# KyrIssuePackage then writes the CMake package and the pkg-config files.

include(GNUInstallDirs)

# kyr_install_library(<target> EXPORT <export set>): installs the library (the
# DLL under bin on Windows) and the headers of its header file set, and adds it
# to the export set from which the package's CMake files are written.
function(kyr_install_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT" "")
    if(NOT arg_EXPORT OR arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kyr_install_library(<target> EXPORT <export set>)")
    endif()
    install(TARGETS ${target}
        EXPORT ${arg_EXPORT}
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/KyrIssue")
endfunction()
