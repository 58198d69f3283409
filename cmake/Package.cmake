# Debian package of the programs, their pages, NodeWeb's systemd unit and the README:
# `cpack -G DEB` in the build folder gives karvel-node-tools_<version>_<arch>.deb from the
# install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvel-node-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Karvel node tools developers")
set(CPACK_PACKAGE_CONTACT "Karvel node tools developers <devel@nodetools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FidoNet nodelist compiler, lookup, patch and update tools")
# Debian shows the long description as typed: lines of at most 72 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Command-line tools for FidoNet sysops and point operators: four\n"
  "programs and a web server, a manual page for each, the page of the\n"
  "networks' configuration file, and the README.\n"
  "\n"
  "ListBuild compiles a FidoNet nodelist or a point list, optionally\n"
  "filtered by zone and net, into a node database: Nodes.Dat with the\n"
  "B-tree indexes Nodes.ADX and Nodes.NDX, and each node's whole entry\n"
  "beside them. It reads packed lists (ZIP, RAR, 7z, LHA, gzip, xz,\n"
  "bzip2, zstd), takes the newest list of a name, checks the list's CRC,\n"
  "compiles a nodelist and its point lists in one rebuild, and puts the new\n"
  "database in place only when it is whole. With a configuration file it\n"
  "updates every network (FidoNet and othernets, each with its domain) in\n"
  "one command, applying the week's differences on hand.\n"
  "AddrFind answers one query against that database: the name recorded for\n"
  "an address, every address recorded for a name, a macro's expansion, or\n"
  "every node with a flag; it can show each answer's nodelist entry with\n"
  "the host and port of its internet flags, and asks the database of the\n"
  "address's network.\n"
  "ListPatch applies the week's nodelist difference to last week's nodelist\n"
  "and keeps the new list only when its CRC matches its header.\n"
  "CfgLift upgrades a Karvel configuration file from the old layout to the\n"
  "new one and keeps the old file as a backup.\n"
  "NodeWeb serves the databases as web pages and a JSON API, with a\n"
  "systemd unit that runs it as a user of its own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) names the exact libraries; without it, the C library. It
# cannot see the archive library, which is opened at run time: the package that holds the file
# the build found is named here.
find_program(NODETOOLS_SHLIBDEPS dpkg-shlibdeps)
if(NODETOOLS_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
# Adds the package that holds the first file of libraries to the dependencies.
macro(nodetools_depend_on_owner libraries)
  list(GET ${libraries} 0 owned_file)
  get_filename_component(owned_file "${owned_file}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${owned_file}" OUTPUT_VARIABLE file_owner
    ERROR_QUIET RESULT_VARIABLE file_unowned)
  if(NOT file_unowned AND file_owner MATCHES "^([^:, ]+)")
    string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${CPACK_DEBIAN_PACKAGE_DEPENDS} ${CMAKE_MATCH_1})
  endif()
endmacro()
nodetools_depend_on_owner(LibArchive_LIBRARIES)
# Where dpkg-shlibdeps is missing, NodeWeb's HTTP library is named the same way.
if(NOT NODETOOLS_SHLIBDEPS AND HTTPLIB_LINK_LIBRARIES)
  nodetools_depend_on_owner(HTTPLIB_LINK_LIBRARIES)
endif()

include(CPack)
