# Finds Debian's JUCE 7.0.5 and compiles its modules from a copy in the build tree, with the
# project's fixes to JUCE (patches/juce/*.patch) applied. The copy is made again whenever a
# patch or the installed JUCE changes. A patch that no longer applies stops the configure step:
# a fix that silently fell away would bring back the fault it mended.

set(QUORVEL_JUCE_PATCH_DIR "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce")
set(QUORVEL_JUCE_COPY_DIR "${CMAKE_BINARY_DIR}/juce")

find_file(QUORVEL_JUCE_INSTALLED_CONFIG JUCEConfig.cmake
    PATH_SUFFIXES
        lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7.0.5
        lib/cmake/JUCE-7.0.5
    REQUIRED)

file(READ "${QUORVEL_JUCE_INSTALLED_CONFIG}" quorvel_juce_config)
if(NOT quorvel_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "Cannot find JUCE's modules folder in ${QUORVEL_JUCE_INSTALLED_CONFIG}")
endif()
set(quorvel_juce_installed_modules "${CMAKE_MATCH_1}")

find_program(QUORVEL_PATCH patch REQUIRED)
file(GLOB quorvel_juce_patches CONFIGURE_DEPENDS "${QUORVEL_JUCE_PATCH_DIR}/*.patch")
list(SORT quorvel_juce_patches)

# The stamp names the installed JUCE and every patch with its contents. The installed JUCE is
# its modules folder, its version, the package's version where dpkg knows it, and the contents
# of every installed file a patch touches: an upgrade of the package in place, even one that
# keeps JUCE's version, copies the modules again and checks again that each patch applies.
get_filename_component(quorvel_juce_config_dir "${QUORVEL_JUCE_INSTALLED_CONFIG}" DIRECTORY)
file(STRINGS "${quorvel_juce_config_dir}/JUCEConfigVersion.cmake" quorvel_juce_version
    REGEX "^set\\(PACKAGE_VERSION ")
set(quorvel_juce_stamp "${quorvel_juce_installed_modules}\n${quorvel_juce_version}\n")

find_program(QUORVEL_DPKG_QUERY dpkg-query)
if(QUORVEL_DPKG_QUERY)
    execute_process(COMMAND "${QUORVEL_DPKG_QUERY}" --search "${quorvel_juce_installed_modules}"
        OUTPUT_VARIABLE quorvel_juce_owner ERROR_QUIET RESULT_VARIABLE quorvel_juce_owner_result)
    if(quorvel_juce_owner_result EQUAL 0 AND quorvel_juce_owner MATCHES "^([^:, ]+)")
        execute_process(COMMAND "${QUORVEL_DPKG_QUERY}" --show "--showformat=\${Package} \${Version}" "${CMAKE_MATCH_1}"
            OUTPUT_VARIABLE quorvel_juce_package ERROR_QUIET)
        string(APPEND quorvel_juce_stamp "${quorvel_juce_package}\n")
    endif()
endif()

foreach(patch_file IN LISTS quorvel_juce_patches)
    file(SHA256 "${patch_file}" patch_hash)
    get_filename_component(patch_name "${patch_file}" NAME)
    string(APPEND quorvel_juce_stamp "${patch_name} ${patch_hash}\n")

    # The files it patches, as installed ("--- a/<path>" with -p1 taken off).
    file(STRINGS "${patch_file}" patched_paths REGEX "^--- a/")
    foreach(patched_path IN LISTS patched_paths)
        string(REGEX REPLACE "^--- a/([^\t]+).*$" "\\1" patched_path "${patched_path}")
        set(installed_file "${quorvel_juce_installed_modules}/${patched_path}")
        set(installed_hash "missing")
        if(EXISTS "${installed_file}")
            file(SHA256 "${installed_file}" installed_hash)
        endif()
        string(APPEND quorvel_juce_stamp "  ${patched_path} ${installed_hash}\n")
    endforeach()
endforeach()

set(quorvel_juce_stamp_file "${QUORVEL_JUCE_COPY_DIR}/patches.stamp")
set(quorvel_juce_old_stamp "")
if(EXISTS "${quorvel_juce_stamp_file}")
    file(READ "${quorvel_juce_stamp_file}" quorvel_juce_old_stamp)
endif()

if(NOT quorvel_juce_old_stamp STREQUAL quorvel_juce_stamp)
    message(STATUS "Copying JUCE's modules and applying patches/juce")
    file(REMOVE_RECURSE "${QUORVEL_JUCE_COPY_DIR}")
    file(MAKE_DIRECTORY "${QUORVEL_JUCE_COPY_DIR}")
    file(COPY "${quorvel_juce_installed_modules}/" DESTINATION "${QUORVEL_JUCE_COPY_DIR}/modules")

    foreach(patch_file IN LISTS quorvel_juce_patches)
        execute_process(
            COMMAND "${QUORVEL_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                    -d "${QUORVEL_JUCE_COPY_DIR}/modules" -i "${patch_file}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${QUORVEL_JUCE_COPY_DIR}")
            message(FATAL_ERROR "The JUCE patch ${patch_file} no longer applies to "
                "${quorvel_juce_installed_modules}:\n${patch_output}")
        endif()
        message(STATUS "  applied ${patch_file}")
    endforeach()

    # The package's config names its modules folder by absolute path; this copy of it names
    # the patched one instead, and still takes its helper scripts from the package's folder.
    string(REPLACE "${quorvel_juce_installed_modules}" "${QUORVEL_JUCE_COPY_DIR}/modules"
        quorvel_juce_config "${quorvel_juce_config}")
    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${quorvel_juce_config_dir}"
        quorvel_juce_config "${quorvel_juce_config}")
    file(WRITE "${QUORVEL_JUCE_COPY_DIR}/cmake/JUCEConfig.cmake" "${quorvel_juce_config}")
    file(COPY "${quorvel_juce_config_dir}/JUCEConfigVersion.cmake"
        DESTINATION "${QUORVEL_JUCE_COPY_DIR}/cmake")

    file(WRITE "${quorvel_juce_stamp_file}" "${quorvel_juce_stamp}")
endif()

# A changed or added patch configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quorvel_juce_patches})

# A build folder configured before against the installed package remembers it in JUCE_DIR.
set(JUCE_DIR "${QUORVEL_JUCE_COPY_DIR}/cmake" CACHE PATH "JUCE's package, patched copy" FORCE)
find_package(JUCE 7.0.5 CONFIG REQUIRED
    PATHS "${QUORVEL_JUCE_COPY_DIR}/cmake"
    NO_DEFAULT_PATH)
