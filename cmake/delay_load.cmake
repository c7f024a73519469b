# Delay-loaded system libraries for the programs (mingw-w64 only).
#
# A program that imports a DLL has the loader map it, and everything it
# imports, before the first line runs. Under Wine (and, less so, on Windows)
# shell32, ole32 and oleaut32 pull in user32, gdi32 and the rest of the
# windowing libraries, and user32 starts the desktop process: `--version` paid
# for a window it never opens. A delay-import library instead binds each
# function at its first call (through __delayLoadHelper2, in mingw-w64's
# runtime), so a library is loaded only on the paths that call into it.
#
# GNU ld has no /DELAYLOAD switch, but dlltool writes delay-import libraries
# from a module definition. The definition is read from the toolchain's own
# import library: every function it exports (a symbol with its code thunk;
# data exports have none and stay ordinary imports). Linked before the
# toolchain's default libraries, a delay-import library wins every reference.
#
# This toolchain's thunk (binutils 2.40) keeps the integer argument registers
# but not xmm0-3: a function that takes a floating-point argument
# is called through its address instead (win/delay_load.h).

# kolvari_delay_load(target lib...): links `target` (in its link interface too,
# so the libraries come after it on a program's link line) against
# delay-import libraries of the given system libraries, named as their import
# libraries are (user32, ole32, ...).
function(kolvari_delay_load target)
  foreach(lib ${ARGN})
    set(delay_target kolvari_delay_${lib})
    if(NOT TARGET ${delay_target})
      find_library(KOLVARI_IMPORT_${lib} NAMES lib${lib}.a REQUIRED)
      set(out "${CMAKE_BINARY_DIR}/delay-load/lib${lib}_delay.a")
      add_custom_command(OUTPUT "${out}"
        COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/make-delay-lib.sh" "${CMAKE_NM}" "${CMAKE_DLLTOOL}"
          "${KOLVARI_IMPORT_${lib}}" "${out}"
        DEPENDS "${PROJECT_SOURCE_DIR}/cmake/make-delay-lib.sh" "${KOLVARI_IMPORT_${lib}}"
        COMMENT "Delay-import library for ${lib}"
        VERBATIM)
      add_custom_target(${delay_target}_file DEPENDS "${out}")
      add_library(${delay_target} STATIC IMPORTED GLOBAL)
      set_target_properties(${delay_target} PROPERTIES IMPORTED_LOCATION "${out}")
      add_dependencies(${delay_target} ${delay_target}_file)
    endif()
    target_link_libraries(${target} PUBLIC ${delay_target})
  endforeach()
endfunction()
