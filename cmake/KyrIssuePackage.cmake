# The CMake package and the pkg-config files of the installed libraries (which
# their own CMakeLists install, see KyrIssueInstall), so that a consumer writes
# find_package(KyrIssue CONFIG REQUIRED) and links KyrIssue::KyrIssue, which
# brings KyrIssue::KyrAssert and KyrIssue::KyrDateTime; and a pkg-config file
# for builds without CMake.

include(CMakePackageConfigHelpers)

set(KYR_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KyrIssue")

install(EXPORT KyrIssueTargets
    NAMESPACE KyrIssue::
    DESTINATION "${KYR_PACKAGE_DIR}")

# KyrIssueFile, the issue log on disk: KyrIssue::File, the package's component
# File. Its JSON library is private to it and is not installed or looked for.
if(TARGET KyrIssueFile)
    install(EXPORT KyrIssueFileTargets
        NAMESPACE KyrIssue::
        DESTINATION "${KYR_PACKAGE_DIR}")
endif()

configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/KyrIssueConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/KyrIssueConfig.cmake"
    INSTALL_DESTINATION "${KYR_PACKAGE_DIR}")

write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/KyrIssueConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)

install(FILES
    "${PROJECT_BINARY_DIR}/KyrIssueConfig.cmake"
    "${PROJECT_BINARY_DIR}/KyrIssueConfigVersion.cmake"
    DESTINATION "${KYR_PACKAGE_DIR}")

# The pkg-config file finds the prefix from its own place, so that an
# installed tree can be moved.
set(KYR_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH KYR_PC_PREFIX_FROM_PC_DIR "/prefix/${KYR_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" KYR_PC_PREFIX_FROM_PC_DIR "${KYR_PC_PREFIX_FROM_PC_DIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/KyrIssue.pc.in"
    "${PROJECT_BINARY_DIR}/KyrIssue.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/KyrIssue.pc" DESTINATION "${KYR_PC_DIR}")
if(TARGET KyrIssueFile)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/KyrIssueFile.pc.in"
        "${PROJECT_BINARY_DIR}/KyrIssueFile.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/KyrIssueFile.pc" DESTINATION "${KYR_PC_DIR}")
endif()
