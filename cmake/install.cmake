# The install, laid out as a Linux tool's, and the Debian package of it (cpack -G DEB):
#   bin/trellion                               the host's command
#   lib/trellion/trellion-host.so              the host's program, which the command loads
#   lib/trellion/Trellion.so                   the effect module, found from the host's folder
#   lib/frei0r-1/trellion.so                   the frei0r module (plugin/frei0r/)
#   share/kdenlive/effects/frei0r_trellion.xml Kdenlive's description of it (plugin/frei0r/)
#   share/trellion/presets/*.preset            the shipped presets, found by name (--preset toy-camera)
#   share/man/man1/trellion*.1                 a manual page per command
#   share/bash-completion/completions/trellion the bash completion
#   share/doc/trellion/copyright, NOTICE       the licence, and what the binaries link
# The build tree holds the same layout under build/ where the host looks (bin/, share/), so
# the host finds its module and presets the same way built and installed.
#   lib/python3/dist-packages/trellion/        the Python module (python/, its own rules; it drives
#                                              lib/trellion/Trellion.so and reads the presets here)

set(trellion_presets_folder ${CMAKE_BINARY_DIR}/share/trellion/presets)
file(GLOB trellion_presets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/presets/*.preset)
foreach(preset IN LISTS trellion_presets)
  get_filename_component(name ${preset} NAME)
  configure_file(${preset} ${trellion_presets_folder}/${name} COPYONLY)
endforeach()
install(FILES ${trellion_presets} DESTINATION share/trellion/presets)

install(TARGETS trellion_effect LIBRARY DESTINATION lib/trellion)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/trellion RENAME copyright)
install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION share/doc/trellion)

if(TRELLION_BUILD_CLI)
  # The command in bin, the program it loads in lib/trellion, where the command looks for it.
  install(TARGETS trellion RUNTIME DESTINATION bin)
  install(TARGETS trellion_host LIBRARY DESTINATION lib/trellion)
  # The pages and the completion come from the command table, so from the built host with
  # its module (the look's options are the module's parameters).
  if(NOT TRELLION_SANITIZE AND NOT TRELLION_TSAN)
    set(trellion_manual_stamp ${CMAKE_BINARY_DIR}/share/man/man1/.made)
    set(trellion_completion ${CMAKE_BINARY_DIR}/share/bash-completion/completions/trellion)
    add_custom_command(OUTPUT ${trellion_manual_stamp} ${trellion_completion}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/share/man/man1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
              ${CMAKE_BINARY_DIR}/share/bash-completion/completions
      COMMAND $<TARGET_FILE:trellion> manual --man ${CMAKE_BINARY_DIR}/share/man/man1
              --bash-completion ${trellion_completion}
      COMMAND ${CMAKE_COMMAND} -E touch ${trellion_manual_stamp}
      DEPENDS trellion trellion_host trellion_effect
      VERBATIM)
    add_custom_target(trellion_manual ALL DEPENDS ${trellion_manual_stamp} ${trellion_completion})
    install(DIRECTORY ${CMAKE_BINARY_DIR}/share/man/man1 DESTINATION share/man FILES_MATCHING PATTERN "*.1")
    install(FILES ${trellion_completion} DESTINATION share/bash-completion/completions)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trellion)
set(CPACK_PACKAGE_VENDOR "The Trellion developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Film-look video effect: plug-in, frei0r module and command-line host")
set(CPACK_PACKAGE_DESCRIPTION
  "The look of a cheap plastic-lens camera and of old or cross-processed film, exact to the bit at 8 and 16 bits per channel: the effect module, its frei0r filter for FFmpeg, MLT and GStreamer, and trellion, the command-line host that renders stills, image sequences and clips through it.")
set(CPACK_PACKAGE_CONTACT "The Trellion developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries the binaries link (FFmpeg's, OpenImageIO's, ...) become the package's
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The contact sheet and the plot write their labels in DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# What only later folders know, read by cpack when it packs: the Python module's dependencies,
# written by python/ when it builds the module.
set(trellion_cpack_project ${CMAKE_BINARY_DIR}/cpack-project.cmake)
file(WRITE ${trellion_cpack_project} "include(${CMAKE_BINARY_DIR}/python/package-depends.cmake OPTIONAL)\n")
set(CPACK_PROJECT_CONFIG_FILE ${trellion_cpack_project})
include(CPack)
