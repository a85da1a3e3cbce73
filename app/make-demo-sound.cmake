# Writes a two-second alarm tone to OUT unless a file is already there; with
# FROM, a copy of that tone when it was made.
if(EXISTS "${OUT}")
  return()
endif()
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(FROM AND EXISTS "${FROM}")
  file(COPY_FILE "${FROM}" "${OUT}.part")
  file(RENAME "${OUT}.part" "${OUT}")
  return()
endif()
execute_process(
  COMMAND ${GST_LAUNCH} -q
    audiotestsrc wave=sine freq=880 volume=0.6 samplesperbuffer=2205 num-buffers=40 is-live=false
    ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! lamemp3enc target=bitrate bitrate=64
    ! filesink "location=${OUT}.part"
  RESULT_VARIABLE result)
if(result EQUAL 0)
  file(RENAME "${OUT}.part" "${OUT}")
else()
  file(REMOVE "${OUT}.part")
  message(WARNING "could not make the demo alarm sound (${result}); put your own 提示音乐.mp3 beside lampwatch")
endif()
