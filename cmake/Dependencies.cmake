# Every outside library as a target `dep::NAME`. The packages that hold them are in scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(plax_dependency name)
  pkg_check_modules(${name} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

# For libraries that come without a pkg-config file.
function(plax_plain_dependency name)
  find_library(${name}_LIBRARY ${name} REQUIRED)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE ${${name}_LIBRARY})
endfunction()

plax_dependency(alsa alsa)
plax_dependency(avcodec libavcodec libavutil)
plax_dependency(avformat libavformat libavcodec libavutil)
plax_dependency(crypto libcrypto)
plax_dependency(curl libcurl)
plax_dependency(fdk_aac fdk-aac)
plax_dependency(jsoncpp jsoncpp)
plax_dependency(mad mad)
plax_dependency(minizip minizip)
plax_dependency(openh264 openh264)
plax_dependency(opus opus)
plax_dependency(pulse libpulse)
plax_dependency(sndfile sndfile)
plax_dependency(spandsp spandsp)
plax_dependency(speexdsp speexdsp)
plax_dependency(audio_processing webrtc-audio-processing)
plax_dependency(zlib zlib)
plax_plain_dependency(lodepng)
plax_plain_dependency(yuv)

# x264 is loaded at run time; only its header is needed to build.
find_path(X264_INCLUDE_DIR x264.h REQUIRED)

if(PLAX_BUILD_TOOLS)
  plax_dependency(httplib cpp-httplib)
endif()
