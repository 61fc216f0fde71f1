# No folder of src/ includes a header of a folder that comes after it in
# the build order: each layer builds on those before it only, so the link
# graph and the includes say the same thing. And the network layers (the
# IPX network, circuits, SAP) know nothing of the displays (the status
# board and console, the web status): they report through adapters that a
# layer above both builds, as SapReport and CircuitReport are. Run with
# -DSOURCE_DIR=<repository>; fails with one line per offending include.
cmake_minimum_required(VERSION 3.20)
set(layers core config console web ipxnet ipx sap telnet app)
set(failures "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    list(GET layers ${index} layer)
    list(SUBLIST layers ${index} -1 later)
    list(REMOVE_AT later 0)
    file(GLOB files "${SOURCE_DIR}/src/${layer}/*.h" "${SOURCE_DIR}/src/${layer}/*.cpp")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^#include \"[a-z]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" folder "${line}")
            set(display FALSE)
            if(layer MATCHES "^(ipxnet|ipx|sap)$" AND folder MATCHES "^(console|web)$")
                set(display TRUE)
            endif()
            if(display)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                string(APPEND failures "${shown}: ${line} (${layer} reports through an adapter)\n")
            elseif(folder IN_LIST later)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                string(APPEND failures "${shown}: ${line} (${folder} comes after ${layer})\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "a layer reaches up:\n${failures}")
endif()
message(STATUS "every layer includes only those before it")
