# Windows DLLs cross-built with MinGW-w64 (i686 or x86_64): the skin library
# and the loader's test fixtures. Every DLL is compiled with -Wall -Wextra
# -Werror as freestanding C without the C library, with a .reloc section
# and no timestamp, so the same sources give the same bytes.
#
#   varomby_mingw_tools(<arch> <found-var>)
#     Looks up <arch>-w64-mingw32-gcc and -dlltool; <found-var> is TRUE when
#     both are there. <arch> is i686 or x86_64.
#
#   varomby_add_mingw_import_library(<output.a> ARCH <arch> DEF <file.def> [KILL_AT])
#     The import library of a host library described by a .def file.
#
#   varomby_add_mingw_dll(<output.dll> ARCH <arch> SOURCES <files...>
#                         [ENTRY <symbol>] [IMAGE_BASE <address>]
#                         [COMPILE_OPTIONS <options...>] [LINK_OPTIONS <options...>]
#                         [LIBRARIES <files...>] [DEPENDS <files...>])
#     Builds <output.dll> from C sources, .def files and import libraries.
#     ENTRY is the entry point's linker symbol as the architecture spells it
#     (i686: _Entry@12; x86_64: Entry); without it the DLL has none.
#     IMAGE_BASE defaults to 0x10000000.

function(varomby_mingw_tools arch found_var)
  if(NOT arch MATCHES "^(i686|x86_64)$")
    message(FATAL_ERROR "varomby_mingw_tools: architecture must be i686 or x86_64, not '${arch}'")
  endif()
  find_program(VAROMBY_MINGW_GCC_${arch} ${arch}-w64-mingw32-gcc)
  find_program(VAROMBY_MINGW_DLLTOOL_${arch} ${arch}-w64-mingw32-dlltool)
  if(VAROMBY_MINGW_GCC_${arch} AND VAROMBY_MINGW_DLLTOOL_${arch})
    set(${found_var} TRUE PARENT_SCOPE)
  else()
    set(${found_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(varomby_add_mingw_import_library output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "KILL_AT" "ARCH;DEF" "")
  varomby_mingw_tools(${arg_ARCH} found)
  if(NOT found)
    message(FATAL_ERROR "varomby_add_mingw_import_library: no ${arg_ARCH}-w64-mingw32 tools")
  endif()
  set(kill_at)
  if(arg_KILL_AT)
    set(kill_at -k)
  endif()
  get_filename_component(name ${output} NAME)
  get_filename_component(dir ${output} DIRECTORY)
  # Some generators (Ninja) make an output's folder, others (Makefiles) do not.
  file(MAKE_DIRECTORY ${dir})
  # Run beside the output with its bare name: dlltool names the library's
  # symbols after the path it is given, and DLLs linked with it keep them,
  # so the build folder would otherwise show in their symbol tables.
  add_custom_command(OUTPUT ${output}
    COMMAND ${VAROMBY_MINGW_DLLTOOL_${arg_ARCH}} ${kill_at} -d ${arg_DEF} -l ${name}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${arg_DEF}
    COMMENT "Import library ${name} (${arg_ARCH})"
    VERBATIM)
endfunction()

function(varomby_add_mingw_dll output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ARCH;ENTRY;IMAGE_BASE"
    "SOURCES;COMPILE_OPTIONS;LINK_OPTIONS;LIBRARIES;DEPENDS")
  varomby_mingw_tools(${arg_ARCH} found)
  if(NOT found)
    message(FATAL_ERROR "varomby_add_mingw_dll: no ${arg_ARCH}-w64-mingw32 tools")
  endif()
  if(NOT arg_IMAGE_BASE)
    set(arg_IMAGE_BASE 0x10000000)
  endif()
  set(entry -Wl,--no-entry)
  if(arg_ENTRY)
    set(entry -Wl,-e,${arg_ENTRY})
  endif()
  get_filename_component(name ${output} NAME)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${output}
    COMMAND ${VAROMBY_MINGW_GCC_${arg_ARCH}} -Wall -Wextra -Werror -ffreestanding
            ${arg_COMPILE_OPTIONS}
            -nostdlib -shared -o ${output} ${arg_SOURCES} ${arg_LIBRARIES}
            ${entry} -Wl,--image-base,${arg_IMAGE_BASE}
            -Wl,--dynamicbase -Wl,--enable-reloc-section -Wl,--no-insert-timestamp
            ${arg_LINK_OPTIONS}
    DEPENDS ${arg_SOURCES} ${arg_LIBRARIES} ${arg_DEPENDS}
    COMMENT "Building ${name} (${arg_ARCH})"
    VERBATIM)
endfunction()
