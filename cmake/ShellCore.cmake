# brevonix_shellcore: the application shell's core in the root folder
# (settings, shell values, directory client, proxy and TLS set-up, start-up).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network Widgets Multimedia)
set(_brx_shellcore_files
    ShellValues.cpp ShellValues.h
    ShellViews.cpp ShellViews.h
    MySettings.cpp MySettings.h
    StructureParser.cpp StructureParser.h
    DirectoryRequest.cpp DirectoryRequest.h
    CMyXML.cpp CMyXML.h
    ProxySetup.cpp ProxySetup.h
    ProxyAuthDialog.cpp ProxyAuthDialog.h
    MyApp.cpp MyApp.h
    MacHelper.cpp MacHelper.h
    SoundEffectPlayer.cpp SoundEffectPlayer.h
    ShellStartup.cpp ShellStartup.h)
set(_brx_shellcore_sources)
foreach(f ${_brx_shellcore_files})
  list(APPEND _brx_shellcore_sources ${CMAKE_SOURCE_DIR}/${f})
endforeach()
brevonix_library(brevonix_shellcore SOURCES ${_brx_shellcore_sources}
                 LIBS brevonix_common engine Qt5::Core Qt5::Network Qt5::Widgets Qt5::Multimedia QT)
