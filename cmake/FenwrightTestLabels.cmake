# Labels for the tests, so that a run can pick or leave out a kind (ctest -L, -LE), and one lock
# for the tests that need the machine to themselves. Those are the races (their children meet
# on timing), the kills (each lands at a moment measured on an idle run) and the memory tests
# (a 200 MB change, limits on a child's address space, peak sizes): run beside each other under
# ctest -j, one would skew another's timing or figure, so no two of them run at once. The rest
# of the suite still runs beside whichever holds the lock.
set(FENWRIGHT_MACHINE_LOCK fenwright_machine)

# fenwright_label_tests(TARGET LABEL MATCHING REGEX [LOCKED]): gives the tests of the test
# program TARGET whose names match REGEX the label LABEL, and with LOCKED the machine's lock.
# The program's tests are only known once it is built and listed (gtest_discover_tests), so the
# properties are set by a script that CTest reads after that list.
function(fenwright_label_tests target label)
    cmake_parse_arguments(ARG "LOCKED" "MATCHING" "" ${ARGN})
    if(NOT TARGET ${target})
        return()
    endif()
    set(properties "LABELS ${label}")
    if(ARG_LOCKED)
        string(APPEND properties " RESOURCE_LOCK ${FENWRIGHT_MACHINE_LOCK}")
    endif()
    # One script per call: two calls for the same label with other patterns must not share one.
    string(MD5 key "${label} ${ARG_MATCHING} ${ARG_LOCKED}")
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${key}.cmake")
    file(WRITE "${script}"
        "foreach(test IN LISTS ${target}_TESTS)\n"
        "    if(test MATCHES [==[${ARG_MATCHING}]==])\n"
        "        set_tests_properties(\"\${test}\" PROPERTIES ${properties})\n"
        "    endif()\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
