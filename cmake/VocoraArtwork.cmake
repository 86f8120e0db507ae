# The one way artwork gets into the build: SVG sources of the repository rendered to PNG with rsvg-convert
# (Debian's librsvg2-bin). Every picture the product ships is drawn as an SVG and goes through this.
#
#   vocora_render_svg(<out_var> SOURCE_DIR <dir> OUTPUT_DIR <dir>)
#
# Renders every <dir>/**/name.svg to <OUTPUT_DIR>/**/name.png at the size the SVG declares (its width and
# height), and puts the list of PNGs into <out_var> for a target's DEPENDS.
find_program(VOCORA_RSVG_CONVERT rsvg-convert REQUIRED)

function(vocora_render_svg out_var)
  cmake_parse_arguments(A "" "SOURCE_DIR;OUTPUT_DIR" "" ${ARGN})
  if(NOT A_SOURCE_DIR OR NOT A_OUTPUT_DIR)
    message(FATAL_ERROR "vocora_render_svg: SOURCE_DIR and OUTPUT_DIR are needed")
  endif()
  get_filename_component(source ${A_SOURCE_DIR} ABSOLUTE)
  file(GLOB_RECURSE svgs CONFIGURE_DEPENDS ${source}/*.svg)
  set(pngs)
  foreach(svg ${svgs})
    file(RELATIVE_PATH rel ${source} ${svg})
    string(REGEX REPLACE "\\.svg$" ".png" rel ${rel})
    set(png ${A_OUTPUT_DIR}/${rel})
    get_filename_component(folder ${png} DIRECTORY)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${VOCORA_RSVG_CONVERT} --format=png --output=${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(${out_var} ${pngs} PARENT_SCOPE)
endfunction()
