# The zip for Windows (make package-windows):
#   cmake -DEXE64=... -DEXE32=... -DOUT=FOLDER -P cmake/WindowsZip.cmake
# gives FOLDER/Tauschwerk-<version>-windows.zip with one folder inside: both
# executables, an example list and the instructions. The example list is not
# named Tauschwerk.dat, so that the program changes nothing until the user
# makes a list of his own. Both texts are as Notepad reads them on every
# Windows: UTF-8 with a byte-order mark and CR LF line ends (the program reads
# a list with the mark as UTF-8 too, whatever the ANSI code page).
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
set(source ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(exe ${EXE64} ${EXE32})
  if(NOT EXISTS ${exe})
    message(FATAL_ERROR "${exe} is missing")
  endif()
endforeach()

set(name Tauschwerk-${TW_VERSION}-windows)
set(stage ${OUT}/${name})
file(REMOVE_RECURSE ${stage} ${OUT}/${name}.zip)
file(MAKE_DIRECTORY ${stage}/64-Bit ${stage}/32-Bit)
file(COPY ${EXE64} DESTINATION ${stage}/64-Bit)
file(COPY ${EXE32} DESTINATION ${stage}/32-Bit)

# TEXT at TARGET as Notepad reads it.
function(notepad_text text target)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 bom)
  file(WRITE ${target} "${bom}${text}")
endfunction()
file(READ ${source}/packaging/windows/Anleitung.txt text)
string(CONFIGURE "${text}" text @ONLY)
notepad_text("${text}" ${stage}/Anleitung.txt)
file(READ ${source}/examples/Tauschwerk.dat text)
notepad_text("${text}" ${stage}/Beispiel.dat)

file(REAL_PATH ${OUT} out)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${out}/${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${out} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the zip could not be made")
endif()
message(STATUS "${out}/${name}.zip")
