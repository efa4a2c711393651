# The program's resource bundle: the pictures drawn for it (resources/zorta.qrc) and the font and
# country flags that scripts/fetch-ui-resources.sh fetches at setup. Those are not in the
# repository; when their folder is absent the second bundle is empty and the program falls back to
# the system fonts and a globe.

set(ZORTA_UI_RESOURCES_DIR "${PROJECT_SOURCE_DIR}/.deps/ui-resources" CACHE PATH
    "Folder with the fetched UI font and flags (scripts/fetch-ui-resources.sh)")

function(zorta_ui_resources target)
    set(_dir ${ZORTA_UI_RESOURCES_DIR})
    file(GLOB _fonts CONFIGURE_DEPENDS ${_dir}/fonts/Onest-*.ttf)
    file(GLOB _flags CONFIGURE_DEPENDS ${_dir}/flags/*.svg)
    set(_entries)
    foreach(f IN LISTS _fonts)
        get_filename_component(_name ${f} NAME)
        # The regular face is the one the program loads by its fixed name.
        if(_name STREQUAL "Onest-Regular.ttf")
            set(_name "Onest.ttf")
        endif()
        string(APPEND _entries "        <file alias=\"fonts/${_name}\">${f}</file>\n")
    endforeach()
    foreach(f IN LISTS _flags)
        get_filename_component(_name ${f} NAME)
        string(APPEND _entries "        <file alias=\"flags/${_name}\">${f}</file>\n")
    endforeach()
    foreach(lic fonts/OFL.txt flags/LICENSE)
        if(EXISTS ${_dir}/${lic})
            string(APPEND _entries "        <file alias=\"${lic}\">${_dir}/${lic}</file>\n")
        endif()
    endforeach()
    set(_qrc ${CMAKE_CURRENT_BINARY_DIR}/zorta_fetched.qrc)
    file(WRITE ${_qrc}.new "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/\">\n"
        "${_entries}    </qresource>\n</RCC>\n")
    configure_file(${_qrc}.new ${_qrc} COPYONLY)

    qt_add_resources(_rcc ${PROJECT_SOURCE_DIR}/resources/zorta.qrc ${_qrc})
    target_sources(${target} PRIVATE ${_rcc})

    # Their licences are installed with the packages (packaging/CMakeLists.txt).
endfunction()
