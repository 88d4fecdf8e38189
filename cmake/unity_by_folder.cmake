# corvallo_unity_by_folder(<target> <batch size>): the unity build batches
# <target>'s sources folder by folder, in as few batches of at most
# <batch size> as a folder needs, shared out evenly (nine sources make batches
# of five and four, not eight and one). A file added to one folder leaves every
# other folder's batches, and their compiler cache entries, as they were, and
# file-local names need only differ within a folder. Sources marked
# SKIP_UNITY_BUILD_INCLUSION compile on their own.
function(corvallo_unity_by_folder target size)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(batched)
    set(folders)
    foreach(source IN LISTS sources)
        get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(NOT source MATCHES "\\.cpp$" OR skip)
            continue()
        endif()
        cmake_path(GET source PARENT_PATH folder)
        cmake_path(GET folder FILENAME folder)
        list(APPEND batched "${source}")
        list(APPEND folders "${folder}")
        if(NOT DEFINED count_${folder})
            set(count_${folder} 0)
            set(index_${folder} 0)
        endif()
        math(EXPR count_${folder} "${count_${folder}} + 1")
    endforeach()
    foreach(source folder IN ZIP_LISTS batched folders)
        math(EXPR batches "(${count_${folder}} + ${size} - 1) / ${size}")
        math(EXPR batch "${index_${folder}} * ${batches} / ${count_${folder}}")
        math(EXPR index_${folder} "${index_${folder}} + 1")
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${folder}_${batch}")
    endforeach()
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_MODE GROUP)
endfunction()
