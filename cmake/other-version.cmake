# Writes another version's build_config.h, manifest and resource script into OUT, from the
# version in VERSION_FILE and the Windows tree's address settings (see windows.cmake).
file(READ ${VERSION_FILE} version)
string(STRIP "${version}" version)
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "${VERSION_FILE} must hold three numbers, like 1.3.0, not '${version}'")
endif()
set(PROJECT_VERSION ${version})
set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
configure_file(${SOURCE}/src/build_config.h.in ${OUT}/build_config.h @ONLY)
configure_file(${SOURCE}/resources/quillmarsh.manifest.in ${OUT}/quillmarsh.manifest @ONLY)
# Beside its own header and manifest, which it names without a folder.
configure_file(${SOURCE}/resources/quillmarsh.rc ${OUT}/quillmarsh.rc COPYONLY)
