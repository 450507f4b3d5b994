# The icons as PNG sizes rendered from data/'s SVGs at build time: the window takes them from its
# resources and the install puts them into the hicolor theme, so that nothing needs an SVG reader
# at run time.
set(FENWRIGHT_ICON_SIZES 16 24 32 48 64 128 256)
set(FENWRIGHT_ICON_FOLDER ${PROJECT_BINARY_DIR}/icons)

# fenwright_render_icons(OUT_VARIABLE): renders the program's icon (apps/) and the map types' icon
# (mimetypes/) in every size and gives the program's PNGs, for the window's resources.
function(fenwright_render_icons out_variable)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED) # librsvg2-bin; scripts/setup.sh installs it
    set(app_pngs)
    set(all_pngs)
    foreach(icon "apps;io.github.fenwright.Fenwright" "mimetypes;io.github.fenwright.Fenwright-map")
        list(GET icon 0 context)
        list(GET icon 1 name)
        set(svg ${PROJECT_SOURCE_DIR}/data/${name}.svg)
        foreach(size ${FENWRIGHT_ICON_SIZES})
            set(png ${FENWRIGHT_ICON_FOLDER}/hicolor/${size}x${size}/${context}/${name}.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${FENWRIGHT_ICON_FOLDER}/hicolor/${size}x${size}/${context}
                COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
                DEPENDS ${svg} VERBATIM)
            list(APPEND all_pngs ${png})
            if(context STREQUAL "apps")
                list(APPEND app_pngs ${png})
            endif()
        endforeach()
    endforeach()
    add_custom_target(fenwright_icons ALL DEPENDS ${all_pngs})
    set(${out_variable} ${app_pngs} PARENT_SCOPE)
endfunction()
