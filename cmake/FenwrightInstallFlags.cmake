# Debian's hardening flags, from dpkg-buildflags (stack protector, fortified functions, full
# RELRO with immediate binding), for every program and library built with GCC; without
# dpkg-buildflags (or with another compiler, as the fuzzing build's clang) nothing changes.
option(FENWRIGHT_DEBIAN_FLAGS "Build with the hardening flags of dpkg-buildflags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(FENWRIGHT_DEBIAN_FLAGS AND DPKG_BUILDFLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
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
