# The C++ package: the public headers, the static library and a CMake package
# configuration, so that a project links the core with
#   find_package(velmora 0.2 REQUIRED)
#   target_link_libraries(app PRIVATE velmora::core)
# Everything here is in the install component "dev"; the Python wheel installs
# only the component "python".
include(CMakePackageConfigHelpers)

set_target_properties(velmora_core PROPERTIES EXPORT_NAME core)
install(TARGETS velmora_core EXPORT velmoraTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
)
install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include/velmora"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev
  FILES_MATCHING PATTERN "*.hpp"
)

set(velmora_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/velmora")
install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION "${velmora_cmake_dir}" COMPONENT dev)
configure_package_config_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/velmoraConfig.cmake"
  INSTALL_DESTINATION "${velmora_cmake_dir}"
)
# Before 1.0 a minor version may change the interface: 0.2.x serves a request
# for 0.2, not one for 0.1 or 0.3.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/velmoraConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion
)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/velmoraConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/velmoraConfigVersion.cmake"
  DESTINATION "${velmora_cmake_dir}" COMPONENT dev
)
