# vistrel.exe from the recorder's sources with the Windows platform layer, against Qt and FFmpeg built
# for Windows (VISTREL_WINDOWS_DEPS), and its deployment folder deploy/: the program with every DLL it
# loads, Qt's plug-ins, translations, stock profiles and the README. The Windows installer's payload.

# Another dependency folder (a changed recipe, a new Debian version): what earlier configure runs found in
# the old one is forgotten, so nothing is linked from it.
if(DEFINED CACHE{VISTREL_WINDOWS_DEPS_FOUND} AND NOT VISTREL_WINDOWS_DEPS_FOUND STREQUAL VISTREL_WINDOWS_DEPS)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(variable ${cached})
    get_property(value CACHE ${variable} PROPERTY VALUE)
    string(FIND "${value}" "${VISTREL_WINDOWS_DEPS_FOUND}" position)
    if(position EQUAL 0)
      unset(${variable} CACHE)
    endif()
  endforeach()
  unset(__pkg_config_checked_FFMPEG CACHE)
endif()
set(VISTREL_WINDOWS_DEPS_FOUND ${VISTREL_WINDOWS_DEPS} CACHE INTERNAL "The dependency folder the cached results come from")

# The target libraries come from the dependency folder; Qt's host tools (moc, rcc, lrelease) are
# Debian's of the same version.
list(APPEND CMAKE_FIND_ROOT_PATH ${VISTREL_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${VISTREL_WINDOWS_DEPS})
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
find_package(Qt6LinguistTools REQUIRED PATHS ${QT_HOST_PATH_CMAKE_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${VISTREL_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)

list(APPEND CMAKE_MODULE_PATH ${VISTREL_ROOT}/cmake)
include(Vistrel)

# The subsystems link "vistrel_platform": here that is the Windows layer, plus the services whose code
# is the same on both systems.
target_sources(vistrel_platform_win PRIVATE ${VISTREL_ROOT}/recorder/platform/FileDescriptors.cpp)
add_library(vistrel_platform ALIAS vistrel_platform_win)

set(recorder ${VISTREL_ROOT}/recorder)
foreach(subsystem main av processing output input gui resources)
  add_subdirectory(${recorder}/${subsystem} ${subsystem})
endforeach()

add_executable(vistrel WIN32 ${recorder}/main/app/Main.cpp ${recorder}/main/app/QMain.cpp ${recorder}/main/app/QMain.h
  ${CMAKE_CURRENT_LIST_DIR}/vistrel.rc)
target_link_libraries(vistrel PRIVATE vistrel_gui vistrel_processing vistrel_main vistrel_resources)
# Data execution prevention and address-space randomisation, which mingw-w64 leaves to the caller.
target_link_options(vistrel PRIVATE -Wl,--nxcompat -Wl,--dynamicbase -Wl,--high-entropy-va)
set_target_properties(vistrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
# On Windows the program's data and documents are in its own folder.
set_property(SOURCE ${recorder}/main/InstallLayout.cpp TARGET_DIRECTORY vistrel_main
  APPEND PROPERTY COMPILE_DEFINITIONS "VISTREL_DATA_DIR_FROM_PROGRAM=\".\"" "VISTREL_DOC_DIR_FROM_PROGRAM=\".\"")

# The deployment folder, made anew after each build of the program (windows/Deploy.cmake).
find_program(VISTREL_OBJDUMP NAMES ${VISTREL_MINGW_TRIPLE}-objdump REQUIRED)
set(VISTREL_DEPLOY_DIR ${PROJECT_BINARY_DIR}/deploy)
get_filename_component(mingw_runtime_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE libstdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_runtime_dir ${libstdcxx_dll} DIRECTORY)
set(deploy_search ${VISTREL_WINDOWS_DEPS}/bin ${gcc_runtime_dir} /usr/${VISTREL_MINGW_TRIPLE}/lib /usr/${VISTREL_MINGW_TRIPLE}/bin)
set(qt_translations /usr/share/qt6/translations)
add_custom_target(deploy ALL
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vistrel> -DDEPLOY_DIR=${VISTREL_DEPLOY_DIR}
    "-DSEARCH=${deploy_search}" -DOBJDUMP=${VISTREL_OBJDUMP} -DQT_PLUGINS=${VISTREL_WINDOWS_DEPS}/plugins
    -DBUILD_DIR=${PROJECT_BINARY_DIR} -DQT_TRANSLATIONS=${qt_translations} -DREADME=${VISTREL_ROOT}/README.md
    -P ${CMAKE_CURRENT_LIST_DIR}/Deploy.cmake
  DEPENDS vistrel
  COMMENT "Making the deployment folder ${VISTREL_DEPLOY_DIR}"
  VERBATIM)

# Pictures of the window's pages drawn under Wine (scripts/screenshots.sh); not a test, not built by default.
add_executable(vistrel_screenshots EXCLUDE_FROM_ALL ${VISTREL_ROOT}/tests/gui/ScreenshotTool.cpp)
target_link_libraries(vistrel_screenshots PRIVATE vistrel_gui vistrel_processing vistrel_main vistrel_resources)
