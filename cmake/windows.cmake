# Windows builds (scripts/windows cross-compiles them with cmake/mingw-w64-x86_64.cmake and
# Qt 6): the programs' icon and version information as resources, and the tests run under
# Wine.
if(NOT QT_MAJOR_VERSION STREQUAL "6")
    message(FATAL_ERROR "The Windows build is made with Qt 6 (-DQT_MAJOR_VERSION=6)")
endif()

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    # CTest runs every Windows test program through Wine, each in a private network
    # namespace of its own (tests/wine/run-wine).
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/run-wine)
endif()
# What run-wine needs: a template prefix in the build tree, the folders of the DLLs the
# programs load (Qt's and MinGW's runtime), and a font folder for the offscreen platform.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE mingw_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE mingw_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mingw_runtime_dir ${mingw_libstdcxx} DIRECTORY)
get_filename_component(mingw_winpthread_dir ${mingw_winpthread} DIRECTORY)
set(IPCONFIG_MINGW_RUNTIME ${mingw_libstdcxx} ${mingw_runtime_dir}/libgcc_s_seh-1.dll
    ${mingw_winpthread})
set(IPCONFIG_FONTDIR ${PROJECT_BINARY_DIR}/wine/fonts)
file(MAKE_DIRECTORY ${IPCONFIG_FONTDIR})
file(GLOB host_fonts /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono*.ttf /usr/share/fonts/truetype/wqy/*.ttc)
foreach(font ${host_fonts})
    get_filename_component(font_name ${font} NAME)
    file(CREATE_LINK ${font} ${IPCONFIG_FONTDIR}/${font_name} SYMBOLIC)
endforeach()
set(IPCONFIG_WINE_ENVIRONMENT
    "WINE_TEMPLATE=${PROJECT_BINARY_DIR}/wine/template"
    "IPCONFIG_WINE_DLL_DIRS=$<TARGET_FILE_DIR:Qt6::Core>:${mingw_runtime_dir}:${mingw_winpthread_dir}"
    "IPCONFIG_FONTDIR=${IPCONFIG_FONTDIR}")

# The version as the four numbers of Windows' version blocks (1.2 is 1.2.0.0).
set(IPCONFIG_VERSION_QUAD)
foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        list(APPEND IPCONFIG_VERSION_QUAD 0)
    else()
        list(APPEND IPCONFIG_VERSION_QUAD ${PROJECT_VERSION_${part}})
    endif()
endforeach()
list(JOIN IPCONFIG_VERSION_QUAD . IPCONFIG_VERSION_QUAD)

# The icon Explorer and the taskbar show: every size of assets/icons in one .ico.
find_program(ICOTOOL icotool REQUIRED)
set(IPCONFIG_ICON ${PROJECT_BINARY_DIR}/brelvix-ipconfig.ico)
set(icon_sources)
foreach(size 16 32 48 64 256)
    list(APPEND icon_sources ${PROJECT_SOURCE_DIR}/assets/icons/logo-${size}.png)
endforeach()
add_custom_command(OUTPUT ${IPCONFIG_ICON}
    COMMAND ${ICOTOOL} --create --output=${IPCONFIG_ICON} ${icon_sources}
    DEPENDS ${icon_sources} VERBATIM)
add_custom_target(windows_icon DEPENDS ${IPCONFIG_ICON})

# ipconfig_windows_resources(TARGET DESCRIPTION): the icon and a version block (file and
# product version from the project's) linked into the target's .exe.
function(ipconfig_windows_resources target description)
    set(RC_NAME ${target})
    set(RC_DESCRIPTION ${description})
    set(RC_ICON ${IPCONFIG_ICON})
    string(REPLACE . , RC_VERSION ${IPCONFIG_VERSION_QUAD})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${IPCONFIG_ICON})
    target_sources(${target} PRIVATE ${rc})
    add_dependencies(${target} windows_icon)
endfunction()

# Linked into every Windows executable (an object of the executable's own, so it is never
# dropped as a static library's unused member).
set(IPCONFIG_WINDOWS_STARTUP ${PROJECT_SOURCE_DIR}/app/regex_jit_off_win.cpp)

# Called once the programs are defined.
function(ipconfig_windows_programs)
    foreach(program brelvix-ipconfig brelvix-ipconfig-cli window-shot)
        target_sources(${program} PRIVATE ${IPCONFIG_WINDOWS_STARTUP})
    endforeach()
    # The window opens no console beside it; the headless program keeps its console.
    set_target_properties(brelvix-ipconfig PROPERTIES WIN32_EXECUTABLE ON)
    ipconfig_windows_resources(brelvix-ipconfig "Brelvix IP Config")
    ipconfig_windows_resources(brelvix-ipconfig-cli "Brelvix IP Config, command line")
    # The simulator stays Linux-only: it binds each unit's address inside a private network
    # namespace and looks at /proc to know it is in one. The Windows programs are tested
    # against the Linux simulator (tests/wine).
    set_target_properties(unit_sim_lib unit-sim PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()
