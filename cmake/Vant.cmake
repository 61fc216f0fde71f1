# Each subsystem folder is one static library named vant_<folder>; its sources
# are found by globbing, so adding a file never means editing a list.
function(vant_library name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    # A folder's main.cpp belongs to its executable, not to the library.
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(sources)
        add_library(vant_${name} STATIC ${sources})
        target_include_directories(vant_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(vant_${name} PUBLIC ${ARGN})
    else()
        # A layer whose sources have not landed yet.
        add_library(vant_${name} INTERFACE)
        target_include_directories(vant_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(vant_${name} INTERFACE ${ARGN})
    endif()
endfunction()

# One GoogleTest executable per tests/<folder>; every TEST is registered with
# CTest on its own, so `ctest -j` spreads them over the cores.
function(vant_tests name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    # GCC 12 with AddressSanitizer or UBSan and optimisation warns inside
    # its own <regex> ("std::function<bool(char)>::_M_invoker may be used
    # uninitialized"), which the tests use to read output; only there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
       AND (VANT_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=[a-z,]*(address|undefined)"))
        target_compile_options(${name}_tests PRIVATE -Wno-maybe-uninitialized)
    endif()
    gtest_discover_tests(${name}_tests
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "VANT_BIN_DIR=${PROJECT_BINARY_DIR}/bin;VANT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
