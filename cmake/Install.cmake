# Install rules: the three programs in bin/, their manual pages in share/man/man1 and the
# README in share/doc/karvel-node-tools/. The package (cmake/Package.cmake) reuses them.
include(GNUInstallDirs)

set(NODETOOLS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/karvel-node-tools)
set(NODETOOLS_PAGES ListBuild.1 AddrFind.1 CfgLift.1)

foreach(program ListBuild AddrFind CfgLift)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Pages are installed compressed, as Debian keeps them; gzip -n keeps the bytes reproducible.
find_program(NODETOOLS_GZIP gzip)
if(NODETOOLS_GZIP)
  set(installed_pages "")
  foreach(page ${NODETOOLS_PAGES})
    set(source ${PROJECT_SOURCE_DIR}/man/${page})
    set(copy ${CMAKE_BINARY_DIR}/man/${page})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${NODETOOLS_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    list(APPEND installed_pages ${copy}.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${installed_pages})
else()
  list(TRANSFORM NODETOOLS_PAGES PREPEND ${PROJECT_SOURCE_DIR}/man/ OUTPUT_VARIABLE installed_pages)
endif()
install(FILES ${installed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${NODETOOLS_DOCDIR})
