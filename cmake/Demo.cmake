# `demo`: compiles the sample nodelist in examples/ into a database under the build folder
# and runs a few queries on it.
if(TARGET ListBuild AND TARGET AddrFind)
  add_custom_target(demo
    COMMAND bash ${PROJECT_SOURCE_DIR}/examples/demo.sh $<TARGET_FILE:ListBuild>
            $<TARGET_FILE:AddrFind> ${CMAKE_BINARY_DIR}/demo
    DEPENDS ListBuild AddrFind
    USES_TERMINAL
    VERBATIM)
endif()
