# corvallo_use_fast_moc(): every AUTOMOC target of the project runs moc through
# moc-project-includes, which leaves out the include folders outside the
# project (see there). Call once at the end of the top-level CMakeLists.txt.
function(corvallo_use_fast_moc)
    get_target_property(CORVALLO_REAL_MOC Qt6::moc LOCATION)
    set(wrapper "${PROJECT_BINARY_DIR}/moc-project-includes")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/moc-project-includes.in" "${wrapper}"
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(dirs "${PROJECT_SOURCE_DIR}")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE "${wrapper}")
            endif()
        endforeach()
    endwhile()
endfunction()
