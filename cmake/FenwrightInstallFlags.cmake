# Debian's hardening flags, from dpkg-buildflags (stack protector, fortified functions, full
# RELRO with immediate binding), for every program and library built with GCC in an optimised
# build; without dpkg-buildflags, with another compiler (the fuzzing build's clang), or in a
# Debug build (fortified functions need optimisation, and glibc's warning about that would be
# an error under -Werror) nothing changes.
option(FENWRIGHT_DEBIAN_FLAGS "Build with the hardening flags of dpkg-buildflags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(FENWRIGHT_DEBIAN_FLAGS AND DPKG_BUILDFLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_BUILD_TYPE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    function(fenwright_buildflag variable out)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${DPKG_BUILDFLAGS} --get ${variable}
            OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The optimisation and debug information stay the build type's.
        foreach(pass 1 2) # neighbours share the blank between them
            string(REGEX REPLACE "(^| )-(O[0-9s]?|g)( |$)" " " value "${value}")
        endforeach()
        set(${out} "${value}" PARENT_SCOPE)
    endfunction()
    fenwright_buildflag(CPPFLAGS cppflags)
    fenwright_buildflag(CXXFLAGS cxxflags)
    fenwright_buildflag(LDFLAGS ldflags)
    string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ldflags}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ldflags}")
endif()
