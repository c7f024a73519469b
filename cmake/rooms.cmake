# Each folder under src/ is one layer, a "room", and each room is built as its
# own libraries. A room's library sees its own headers and, through what it
# links, those of the rooms below; an include that runs upward names a folder
# the compiler cannot see, and the build fails there.
#
# A room's headers are reached as "room/file.h" through a folder of its own in
# the build tree that holds only a link to src/room. Where the build host
# cannot make links (Windows without the right to), every room sees all of
# src/ and the layering is not enforced by that build.
function(kolvari_room target room)
  set(root "${CMAKE_BINARY_DIR}/rooms/${room}")
  if(NOT IS_DIRECTORY "${root}/${room}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${room}" "${root}/${room}" RESULT failed SYMBOLIC)
    if(failed)
      message(WARNING "No link for room ${room} (${failed}): includes across rooms are not checked in this tree.")
      set(root "${PROJECT_SOURCE_DIR}/src")
    endif()
  endif()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# A room's library from the sources directly in its folder (or in `folder`
# below src/, for a room's Windows part such as app/window), less those whose
# path matches the EXCLUDE expression.
function(kolvari_room_library target room folder)
  cmake_parse_arguments(arg "" "EXCLUDE" "" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  kolvari_room(${target} ${room})
endfunction()
