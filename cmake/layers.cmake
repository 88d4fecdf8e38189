# corvallo_check_no_widget_includes(<source root> <source>...): stops the
# configure step when one of the sources includes a header of Qt Widgets or Qt
# WebEngine (the model library links neither).
function(corvallo_check_no_widget_includes root)
    set(view_headers)
    foreach(module IN ITEMS Widgets WebEngineWidgets WebEngineCore)
        get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
        foreach(dir IN LISTS dirs)
            if(dir MATCHES "/Qt${module}$" AND IS_DIRECTORY "${dir}")
                file(GLOB names RELATIVE "${dir}" "${dir}/Q*")
                list(APPEND view_headers ${names} "Qt${module}")
            endif()
        endforeach()
    endforeach()
    foreach(source IN LISTS ARGN)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" header "${line}")
            string(REGEX REPLACE "^.*/" "" name "${header}")
            string(REGEX REPLACE "/.*$" "" module "${header}")
            if(name IN_LIST view_headers OR module IN_LIST view_headers)
                file(RELATIVE_PATH shown "${root}" "${source}")
                message(FATAL_ERROR "${shown} belongs to the model library but includes <${header}>, "
                                    "a header of Qt Widgets or Qt WebEngine; a view of it belongs under src/app/.")
            endif()
        endforeach()
    endforeach()
endfunction()

# The folders of src/ from the bottom up, one level a line: a folder may
# include its own headers and those of the folders on the lines above it,
# never those of a folder on its own line or below. Each folder is a library
# (src/CMakeLists.txt) linked to the libraries of the lines above it alone. Views sit under app/, the
# top, in a folder per concern (app/tree, app/editor, ...).
set(CORVALLO_LAYERS
    "platform"                              # our stand-ins for the OS services, and the base every
                                            # layer shares: clock, file-icon tints, command errors
    "transfer"                              # FTP and SFTP clients, transfer errors, the session log
    "editor"                                # the editor's engine: documents' text, undo, highlighting, outline
    "workspace"                             # the window base: status, layout, services, open files and tabs
    "tree"                                  # the project and server trees' rows, listings and selection
    "publishing"                            # the server session, sync badges, publisher
    "preview"                               # preview servers, PHP staging, the site preview
    "search ai palettes account feedback css"  # the other concern models; css: the style sheet parser
                                            # and the CSS Designer's model
    "state welcome settings"                # AppState, composing a window's models; operations over a whole window;
                                            # the welcome card's values; the settings window's requests and rules
    "automation"                            # the command server and its tools
    "app")                                  # views, windows, menus, main() (CORVALLO_APP_LAYERS)

# The folders of src/app/ from the bottom up, held like those of src/: each is
# a library (corvallo_app_<folder>) linked to the libraries of the lines above
# it and to the model folders, and includes only their headers ("app/<folder>/...").
# The two programs' main() files at the root of app/ sit above them all.
set(CORVALLO_APP_LAYERS
    "common"                                # shared view helpers: colour theme, icons, spinner,
                                            # symbol buttons, shortcuts, the main windows' tracking
    "dialogs"                               # the standard questions, file dialogs, the connection sheet
    "editor"                                # the code editor's views, find state and bars
    "palettes account search automation"    # the palette windows' base and panes; sign-in views;
                                            # find in project; the automation pane and tool handlers
    "ai feedback tree preview welcome settings" # the chat and log views; feedback; the sidebar; the
                                            # preview pane; the welcome window and card; the Settings window
    "workspace"                             # a window's content: top bar, tab strip, editor pane
    "windows"                               # main, project and site windows, the application object
    "menus")                                # the menu bars

# corvallo_check_layers(<source root> [LAYERS <variable>] [PREFIX <path>/]):
# stops the configure step when a file under <source root> includes a header
# of a folder that the table (CORVALLO_LAYERS unless LAYERS names another)
# does not put below the file's own folder. With PREFIX the folders are those
# of <source root>, included as "<path>/<folder>/..." (src/app/ with "app/");
# files at the root then sit above every folder.
function(corvallo_check_layers root)
    cmake_parse_arguments(ARG "" "LAYERS;PREFIX" "" ${ARGN})
    if(NOT ARG_LAYERS)
        set(ARG_LAYERS CORVALLO_LAYERS)
    endif()
    set(prefix "${ARG_PREFIX}")
    set(below)
    foreach(level IN LISTS ${ARG_LAYERS})
        string(REPLACE " " ";" folders "${level}")
        foreach(folder IN LISTS folders)
            set(allowed_${folder} ${below} ${folder})
        endforeach()
        list(APPEND below ${folders})
    endforeach()
    file(GLOB_RECURSE sources RELATIVE "${root}" CONFIGURE_DEPENDS
        "${root}/*.cpp" "${root}/*.h" "${root}/*.inc")
    foreach(source IN LISTS sources)
        string(REGEX REPLACE "/.*$" "" folder "${source}")
        if(prefix AND NOT source MATCHES "/")
            set(folder "${source}")
            set(allowed_${folder} ${below})
        endif()
        if(NOT DEFINED allowed_${folder})
            message(FATAL_ERROR "src/${prefix}${source} lies in src/${prefix}${folder}/, a folder cmake/layers.cmake "
                                "does not name; add the folder to ${ARG_LAYERS} at its place in the order.")
        endif()
        if(prefix)
            # The include spelling, the climbing paths and the folders outside
            # <source root> are the whole tree's check.
            file(STRINGS "${root}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${prefix}[^\"/]+/")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${prefix}([^\"]+)\".*$" "\\1" header "${line}")
                string(REGEX REPLACE "/.*$" "" used "${header}")
                if(NOT used IN_LIST allowed_${folder})
                    list(JOIN allowed_${folder} ", " shown)
                    message(FATAL_ERROR "src/${prefix}${source} includes \"${prefix}${header}\", but ${prefix}${folder}/ "
                                        "may use only these folders of ${prefix}: ${shown} (cmake/layers.cmake: a "
                                        "folder uses only the folders below it).")
                endif()
            endforeach()
            continue()
        endif()
        # Our own headers are included with quotes: an angle-bracket spelling
        # would hide the include from the check below.
        file(STRINGS "${root}/${source}" bracketed REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>/]+/")
        foreach(line IN LISTS bracketed)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" header "${line}")
            string(REGEX REPLACE "/.*$" "" used "${header}")
            if(DEFINED allowed_${used})
                message(FATAL_ERROR "src/${source} includes <${header}>, a header of src/${used}/: include the "
                                    "project's own headers with quotes (\"${header}\"), which the layer check reads.")
            endif()
        endforeach()
        # A path that climbs (".." anywhere in it) could leave the folder it
        # names for one the check would not see.
        file(STRINGS "${root}/${source}" climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\.(/|[\">])")
        foreach(line IN LISTS climbing)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
            message(FATAL_ERROR "src/${source} includes \"${header}\", a path that climbs with \"..\": name the header "
                                "by its folder under src/ (\"folder/file.h\"), which the layer check reads.")
        endforeach()
        file(STRINGS "${root}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            string(REGEX REPLACE "/.*$" "" used "${header}")
            if(NOT used IN_LIST allowed_${folder})
                list(JOIN allowed_${folder} ", " shown)
                message(FATAL_ERROR "src/${source} includes \"${header}\", but ${folder}/ may use only ${shown} "
                                    "(cmake/layers.cmake: a folder uses only the folders below it).")
            endif()
        endforeach()
    endforeach()
endfunction()

# corvallo_layer_folders(<variable> [BELOW <folder>] [LAYERS <table>]): the
# folders of CORVALLO_LAYERS (or of the table named) from the bottom up, or
# only those on the lines below <folder>.
function(corvallo_layer_folders variable)
    cmake_parse_arguments(ARG "" "BELOW;LAYERS" "" ${ARGN})
    if(NOT ARG_LAYERS)
        set(ARG_LAYERS CORVALLO_LAYERS)
    endif()
    set(result)
    foreach(level IN LISTS ${ARG_LAYERS})
        string(REPLACE " " ";" folders "${level}")
        if(ARG_BELOW AND ARG_BELOW IN_LIST folders)
            break()
        endif()
        list(APPEND result ${folders})
    endforeach()
    set(${variable} ${result} PARENT_SCOPE)
endfunction()

# corvallo_link_layers(<prefix> [LAYERS <table>] [BELOW <folder>] [BASE <library>...]):
# links each folder's library <prefix><folder> to the libraries of the folders
# below it (and to the BASE libraries), and adds <prefix><folder>_link_check,
# a program made of the folder's whole library and those below it: it links
# only while every symbol the folder uses resolves without the folders above
# it, so a call from a lower folder to a higher one fails the build (a static
# library alone leaves its missing symbols to the program). With BELOW, only
# the folders on the lines below <folder> (whose libraries are made otherwise).
function(corvallo_link_layers prefix)
    cmake_parse_arguments(ARG "" "LAYERS;BELOW" "BASE" ${ARGN})
    if(NOT ARG_LAYERS)
        set(ARG_LAYERS CORVALLO_LAYERS)
    endif()
    if(ARG_BELOW)
        corvallo_layer_folders(folders LAYERS ${ARG_LAYERS} BELOW ${ARG_BELOW})
    else()
        corvallo_layer_folders(folders LAYERS ${ARG_LAYERS})
    endif()
    file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/layer_link_check.cpp" CONTENT "int main() { return 0; }\n")
    foreach(dir IN LISTS folders)
        corvallo_layer_folders(below LAYERS ${ARG_LAYERS} BELOW ${dir})
        list(TRANSFORM below PREPEND ${prefix})
        target_link_libraries(${prefix}${dir} PUBLIC ${below} ${ARG_BASE})
        add_executable(${prefix}${dir}_link_check "${CMAKE_CURRENT_BINARY_DIR}/layer_link_check.cpp")
        set_target_properties(${prefix}${dir}_link_check PROPERTIES UNITY_BUILD OFF)
        target_link_libraries(${prefix}${dir}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${prefix}${dir}>")
    endforeach()
endfunction()
