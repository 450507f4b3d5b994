# FENWRIGHT_SANITIZE=ON builds everything, the tests and the programs they start, with
# AddressSanitizer and UndefinedBehaviorSanitizer; any undefined behaviour ends the program.
option(FENWRIGHT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(FENWRIGHT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # Code that sets limits which the sanitizers' own reservations cannot meet asks for this.
    add_compile_definitions(FENWRIGHT_SANITIZED=1)
endif()
