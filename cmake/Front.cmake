# brevonix_front: the conference front CMyKorvan with its participant and
# message models (root folder).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets)
set(_brx_front_files
    CMyKorvan.cpp CMyKorvan.h
    CMyKorvanHandlers.cpp CMyKorvanOperations.cpp CMyKorvanSharing.cpp CMyKorvanTimers.cpp
    ParticipantListModel.cpp ParticipantListModel.h
    MessageLogModel.cpp MessageLogModel.h
    FrontSettings.cpp FrontSettings.h
    FrontVideo.cpp FrontVideo.h FrontViews.h PopUpCallback.h)
set(_brx_front_sources)
foreach(f ${_brx_front_files})
  list(APPEND _brx_front_sources ${CMAKE_SOURCE_DIR}/${f})
endforeach()
set(_brx_front_libs engine brevonix_common brevonix_shellcore brevonix_video brevonix_appshare Qt5::Core Qt5::Gui
    Qt5::Widgets)
if(TARGET brevonix_recording)
  list(APPEND _brx_front_libs brevonix_recording)
endif()
brevonix_library(brevonix_front SOURCES ${_brx_front_sources} LIBS ${_brx_front_libs} QT)
