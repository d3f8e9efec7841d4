# What cmake --install puts down for host authors. Component Runtime: the two shared libraries and qlnet;
# component Development: the headers, the development link, the pkg-config files and the CMake package.
# Everything is placed relative to the prefix, so an installed tree may be moved (cmake --install --prefix,
# DESTDIR staging) without rewriting a file.
include(CMakePackageConfigHelpers)

set(QL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(QL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorlan110)

# ---- Libraries, headers, qlnet ----------------------------------------------------------------------------

install(TARGETS quorlan110 qlrt EXPORT quorlan110Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)

install(FILES ${CMAKE_SOURCE_DIR}/include/quorlan110.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quorlan110 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development FILES_MATCHING PATTERN "*.h")
# Their own folder keeps the reference host's headers apart from a host's own; qlrt.h finds quorlan110.h
# through the same include directory.
install(FILES ${CMAKE_SOURCE_DIR}/host/qlrt.h ${CMAKE_SOURCE_DIR}/host/qlrt_types.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlrt COMPONENT Development)

# qlnet finds the libraries beside it, wherever the tree lies.
file(RELATIVE_PATH QL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(qlnet PROPERTIES INSTALL_RPATH "$ORIGIN/${QL_BIN_TO_LIB}")
install(TARGETS qlnet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The licence and the ABI history, beside every installed copy.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Runtime)

# ---- pkg-config -------------------------------------------------------------------------------------------

# The prefix is found from the .pc file's own place (pkg-config's pcfiledir) unless a directory was given as
# an absolute path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH QL_PC_TO_PREFIX /${QL_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" QL_PC_TO_PREFIX "${QL_PC_TO_PREFIX}")
  set(QL_PC_PREFIX "\${pcfiledir}/${QL_PC_TO_PREFIX}")
  set(QL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

foreach(pc quorlan110 qlrt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${QL_PKGCONFIG_DIR} COMPONENT Development)
endforeach()

# ---- CMake package: find_package(quorlan110) gives quorlan110::quorlan110 and quorlan110::qlrt -----------

install(EXPORT quorlan110Targets NAMESPACE quorlan110:: DESTINATION ${QL_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorlan110Config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/quorlan110Config.cmake INSTALL_DESTINATION ${QL_CMAKE_PACKAGE_DIR})
# Same major, same ABI; the pointer size is checked too (a 32-bit build cannot use these libraries).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/quorlan110ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/quorlan110Config.cmake
              ${CMAKE_BINARY_DIR}/cmake/quorlan110ConfigVersion.cmake
  DESTINATION ${QL_CMAKE_PACKAGE_DIR} COMPONENT Development)
