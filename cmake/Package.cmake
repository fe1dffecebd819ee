# The installed package: `cmake --install <build> --prefix <dir>` puts every
# library, its headers (under <dir>/include, written as in this tree:
# "platform/ui/Button.h") and a CMake package into <dir>. A program of one's
# own finds it with find_package(WalkieTalkie) and links
# WalkieTalkie::<library>, which brings C++20, the include directory, the
# build's mode and every library below it (docs/write-a-screen.md).
include(CMakePackageConfigHelpers)

install(TARGETS wt_build_mode EXPORT WalkieTalkieTargets)
# tools/ holds programs only.
foreach(dir IN LISTS WT_LIBRARY_DIRS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt AND NOT dir STREQUAL "tools")
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

set(WT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/WalkieTalkie)
install(EXPORT WalkieTalkieTargets NAMESPACE WalkieTalkie:: DESTINATION ${WT_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/WalkieTalkieConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/WalkieTalkieConfig.cmake INSTALL_DESTINATION ${WT_PACKAGE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/WalkieTalkieConfig.cmake ${CMAKE_CURRENT_LIST_DIR}/Dependencies.cmake
        DESTINATION ${WT_PACKAGE_DIR})
