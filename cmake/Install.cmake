# Install rules: the programs in bin/, their manual pages in share/man/man1, the page of
# the configuration file in share/man/man5, NodeWeb's systemd unit in lib/systemd/system, and
# the README, the licence (as Debian's copyright
# file) and the changelog in share/doc/karvel-node-tools/. The package (cmake/Package.cmake)
# reuses them.
include(GNUInstallDirs)

set(NODETOOLS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/karvel-node-tools)

# `programs` builds everything these rules copy, so that a build of that target alone (the
# demo's) can be installed.
add_custom_target(programs)
foreach(program ListBuild AddrFind CfgLift ListPatch NodeWeb)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    add_dependencies(programs ${program})
  endif()
endforeach()

# Pages and the changelog are installed compressed, as Debian keeps them; gzip -n keeps the
# bytes reproducible. Without gzip they are installed as they are.
find_program(NODETOOLS_GZIP gzip)
set(compressed_files "")
macro(nodetools_install_compressed source name destination)
  if(NODETOOLS_GZIP)
    set(copy ${CMAKE_BINARY_DIR}/compressed/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${NODETOOLS_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    install(FILES ${copy}.gz DESTINATION ${destination})
    list(APPEND compressed_files ${copy}.gz)
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
  endif()
endmacro()

foreach(page ListBuild.1 AddrFind.1 CfgLift.1 ListPatch.1 NodeWeb.1)
  nodetools_install_compressed(${PROJECT_SOURCE_DIR}/man/${page} ${page}
    ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
nodetools_install_compressed(${PROJECT_SOURCE_DIR}/man/nodelists.conf.5 nodelists.conf.5
  ${CMAKE_INSTALL_MANDIR}/man5)
nodetools_install_compressed(${PROJECT_SOURCE_DIR}/ChangeLog changelog ${NODETOOLS_DOCDIR})
if(compressed_files)
  add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})
  add_dependencies(programs compressed_docs)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${NODETOOLS_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${NODETOOLS_DOCDIR} RENAME copyright)
# The unit names /usr/bin/NodeWeb, where the package puts it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/nodeweb.service DESTINATION lib/systemd/system)
