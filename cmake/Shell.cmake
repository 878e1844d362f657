# brevonix_shell: the QML manager, the link handler, second-start messages,
# the window's event filter, the render timer and the CPU glow (root folder), and the
# program Brevonix.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Network Quick Qml Widgets)
set(_brx_shell_files
    QMLManager.cpp QMLManager.h
    UrlHandler.cpp UrlHandler.h
    SecondStart.cpp
    EventFilter.cpp EventFilter.h
    RenderTimer.cpp RenderTimer.h
    ItemGlow.cpp ItemGlow.h)
list(TRANSFORM _brx_shell_files PREPEND ${CMAKE_SOURCE_DIR}/)
brevonix_library(brevonix_shell SOURCES ${_brx_shell_files}
                 LIBS brevonix_front brevonix_shellcore brevonix_video Qt5::Core Qt5::Gui Qt5::Network
                      Qt5::Quick Qt5::Qml Qt5::Widgets QT)

# The program's start-up steps, for the program and for test programs that
# run it with an inspection channel of their own.
brevonix_library(brevonix_program SOURCES ${CMAKE_SOURCE_DIR}/ProgramSteps.cpp ${CMAKE_SOURCE_DIR}/ProgramSteps.h
                 LIBS brevonix_shell audio brevonix_recording brevonix_video)

add_executable(Brevonix ${CMAKE_SOURCE_DIR}/main.cpp)
brevonix_defaults(Brevonix)
target_link_libraries(Brevonix PRIVATE brevonix_program)
# The compiled QML documents join the program once their target exists.
function(_brx_link_qml_resources)
  foreach(lib brevonix_qml qml_resources brevonix_qmlres)
    if(TARGET ${lib})
      target_link_libraries(Brevonix PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brx_link_qml_resources)

# Installation, as the freedesktop conventions expect: the program in a folder
# of its own (it looks for its sounds and translations "lang_<Language>" beside
# itself), started as Brevonix from the search path, a desktop entry that
# registers the program's own link schemes (never http or https, which stay
# the browser's) and the icon in the hicolor sizes.
include(GNUInstallDirs)
set(_brx_program_dir ${CMAKE_INSTALL_LIBDIR}/brevonix)
install(TARGETS Brevonix RUNTIME DESTINATION ${_brx_program_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/qml/sounds/ DESTINATION ${_brx_program_dir}/sounds FILES_MATCHING PATTERN "*.wav")
file(GLOB _brx_translations ${CMAKE_SOURCE_DIR}/translations/lang_*.qm)
if(_brx_translations)
  install(FILES ${_brx_translations} DESTINATION ${_brx_program_dir})
endif()
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${_brx_program_dir}/Brevonix
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Brevonix\" SYMBOLIC)")
install(FILES ${CMAKE_SOURCE_DIR}/res/brevonix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/qml/icons/icon${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME brevonix.png)
endforeach()
