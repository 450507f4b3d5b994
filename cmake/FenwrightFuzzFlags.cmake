# FENWRIGHT_FUZZ=ON with clang: every library of the program is built with the sanitizers and the
# fuzzer's coverage, so that the fuzz target links the same targets as the programs do.
option(FENWRIGHT_FUZZ "Build the libFuzzer target over the MPQ engine (clang only)" OFF)
set(FENWRIGHT_FUZZ_IN_THIS_BUILD OFF)
if(FENWRIGHT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(FENWRIGHT_FUZZ_IN_THIS_BUILD ON)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer -fsanitize=fuzzer-no-link
        -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage_ignore.txt)
    add_link_options(-fsanitize=address,undefined)
    # The same input must take the same steps: protection's suffix comes from a fixed seed.
    add_compile_definitions(FENWRIGHT_FIXED_SUFFIX_SEED=13)
elseif(FENWRIGHT_FUZZ)
    message(WARNING "FENWRIGHT_FUZZ needs clang; the fuzz target is not built")
endif()
