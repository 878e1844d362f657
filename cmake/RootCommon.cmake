# brevonix_common: the shared files of the root folder, linked by every layer.
# Files join as they are written.
set(_brx_common_files
    AES.cpp AES.h
    MD5.cpp MD5.h
    PayloadCipher.cpp PayloadCipher.h
    Helper.cpp Helper.h
    PiMutex.h
    FileReceiver.cpp FileReceiver.h
    FileSender.cpp FileSender.h
    avmux_def.h)
set(_brx_common_sources)
foreach(f ${_brx_common_files})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${f})
    list(APPEND _brx_common_sources ${CMAKE_SOURCE_DIR}/${f})
  endif()
endforeach()
if(_brx_common_sources)
  brevonix_library(brevonix_common SOURCES ${_brx_common_sources} LIBS Qt5::Core Threads::Threads QT)
endif()
