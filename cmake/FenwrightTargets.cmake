# Every folder of src/ is one static library made of the .cpp files it holds.

# An include root that shows only the folders named, each through a link, so that a target
# given it can include nothing else: "<root>/<folder>/X.h" is "src/<folder>/X.h".
function(fenwright_include_root root)
    foreach(folder ${ARGN})
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
endfunction()

# The program's folders, as the libraries above the engine include them. The engine's own
# folder is not among them: what lies above it reaches the engine through its public headers.
set(FENWRIGHT_PROGRAM_INCLUDE ${PROJECT_BINARY_DIR}/include/program)
fenwright_include_root(${FENWRIGHT_PROGRAM_INCLUDE}
    archive cli commands platform protection support ui)
function(fenwright_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
        -Wconversion -Wsign-conversion -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
        -Wimplicit-fallthrough -Wformat=2)
    if(FENWRIGHT_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
        # GCC 12 at -O3 reports overlaps in std::string concatenation that cannot happen
        # (GCC bug 105329); keep it a warning so that Release builds stay possible.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-error=restrict)
        endif()
    endif()
endfunction()

# fenwright_library(NAME [SOURCES file...] [EXCLUDE file...] [DEPS dep...]): without SOURCES,
# every .cpp of the folder but those in EXCLUDE.
function(fenwright_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
    if(ARG_SOURCES)
        set(sources ${ARG_SOURCES})
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
        foreach(excluded ${ARG_EXCLUDE})
            list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
        endforeach()
    endif()
    if(sources)
        add_library(${name} STATIC ${sources})
        fenwright_warnings(${name})
        target_include_directories(${name} PUBLIC ${FENWRIGHT_PROGRAM_INCLUDE})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${FENWRIGHT_PROGRAM_INCLUDE})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# fenwright_test(NAME [MAIN gtest_main|qt] [DEPS dep...]): one test program made of the
# *_test.cpp files of the current folder, its tests registered with CTest one by one.
function(fenwright_test name)
    cmake_parse_arguments(ARG "" "MAIN" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    fenwright_warnings(${name})
    if(ARG_MAIN STREQUAL "qt")
        target_link_libraries(${name} PRIVATE fenwright_test_qtmain)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE fenwright_test_common GTest::gtest GTest::gmock ${ARG_DEPS})
    include(GoogleTest)
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        # FENWRIGHT_SHARED passes through from the caller; without it the tests take ../shared.
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_TIMEOUT 60)
endfunction()
