# The ten typefaces with their licences, copied into <build>/resources/Fonts, where AppResourceBundle
# finds them. Geist and Newsreader come from npm (scripts/devroot installs the committed lockfile into
# a folder named by its hash), JetBrains Mono from Debian's fonts-jetbrains-mono.
set(MIRVO_FONTS_CACHE "$ENV{MIRVO_FONTS_CACHE}")
if(NOT MIRVO_FONTS_CACHE)
    set(MIRVO_FONTS_CACHE /var/cache/mirvo/fonts)
endif()
set(_lock ${PROJECT_SOURCE_DIR}/resources/fonts/package-lock.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_lock})
file(SHA256 ${_lock} _lock_hash)
set(_npm ${MIRVO_FONTS_CACHE}/${_lock_hash}/node_modules)
set(_geist ${_npm}/geist)
set(_newsreader ${_npm}/@expo-google-fonts/newsreader)
set(_jetbrains /usr/share/fonts/truetype/jetbrains-mono)

# Pairs of source and name in the Fonts folder.
set(_font_files
    ${_geist}/dist/fonts/geist-sans/Geist-Regular.ttf Geist-Regular.ttf
    ${_geist}/dist/fonts/geist-sans/Geist-Medium.ttf Geist-Medium.ttf
    ${_geist}/dist/fonts/geist-sans/Geist-SemiBold.ttf Geist-SemiBold.ttf
    ${_geist}/dist/fonts/geist-sans/Geist-Bold.ttf Geist-Bold.ttf
    ${_geist}/LICENSE.txt Geist-LICENSE.txt
    ${_newsreader}/400Regular/Newsreader_400Regular.ttf Newsreader_400Regular.ttf
    ${_newsreader}/500Medium/Newsreader_500Medium.ttf Newsreader_500Medium.ttf
    ${_newsreader}/600SemiBold/Newsreader_600SemiBold.ttf Newsreader_600SemiBold.ttf
    ${_newsreader}/LICENSE_FONT Newsreader-LICENSE.txt
    ${_jetbrains}/JetBrainsMono-Regular.ttf JetBrainsMono-Regular.ttf
    ${_jetbrains}/JetBrainsMono-Medium.ttf JetBrainsMono-Medium.ttf
    ${_jetbrains}/JetBrainsMono-SemiBold.ttf JetBrainsMono-SemiBold.ttf
    /usr/share/doc/fonts-jetbrains-mono/copyright JetBrainsMono-LICENSE.txt)

set(MIRVO_FONTS_DIR ${PROJECT_BINARY_DIR}/resources/Fonts)
set(_commands)
set(_outputs)
set(_inputs)
list(LENGTH _font_files _count)
math(EXPR _last "${_count} - 1")
foreach(i RANGE 0 ${_last} 2)
    math(EXPR j "${i} + 1")
    list(GET _font_files ${i} _from)
    list(GET _font_files ${j} _to)
    if(NOT EXISTS ${_from})
        message(FATAL_ERROR "Typeface file missing: ${_from}\n"
            "scripts/devroot installs the typefaces (npm ci of resources/fonts) and fonts-jetbrains-mono; "
            "run the build through it, or set MIRVO_FONTS_CACHE to the folder that holds <lockfile hash>/node_modules.")
    endif()
    list(APPEND _inputs ${_from})
    list(APPEND _outputs ${MIRVO_FONTS_DIR}/${_to})
    list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_from} ${MIRVO_FONTS_DIR}/${_to})
endforeach()
add_custom_command(OUTPUT ${_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MIRVO_FONTS_DIR}
    ${_commands}
    DEPENDS ${_inputs}
    COMMENT "Copying the typefaces into resources/Fonts"
    VERBATIM)
add_custom_target(mirvo_fonts DEPENDS ${_outputs})
