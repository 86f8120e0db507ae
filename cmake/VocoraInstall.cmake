# The install: `cmake --install <build> --prefix <dir>` (root not needed for a prefix of the user's own, such as
# ~/.local). The product lives in one folder of its own, the install folder the updater and the uninstaller
# work on; the rest are the few files a desktop needs to find it:
#   <prefix>/lib/vocora/           the programs, every library of the product (found through RPATH $ORIGIN),
#                                  the UI package and the install marker "install.ini"
#   <prefix>/bin/vocora            a link to lib/vocora/Vocora
#   <prefix>/share/applications/Vocora/Vocora.desktop   the menu entry, also the handler of vocora:// links
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/vocora.png
# The marker lists the files outside the install folder, so the uninstaller removes exactly what was placed.

set(VOCORA_INSTALL_FOLDER lib/vocora)
set(VOCORA_ICON_SIZES 16 24 32 48 64 128 256)

# Every shared library and module of the product: what the build declared outside the tests' folders, less
# the plug-ins made for tests.
function(_vocora_shipped_libraries dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(source ${t} SOURCE_DIR)
    if((type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
       AND NOT source MATCHES "/(tests|testing|bench|fuzz)(/|$)" AND NOT t MATCHES "([Tt]est|^Fake)")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _vocora_shipped_libraries(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

_vocora_shipped_libraries(${CMAKE_SOURCE_DIR} vocora_libraries)
set(vocora_programs)
foreach(p Vocora VocoraUp VXUnInstaller jrclient_helper)
  if(TARGET ${p})
    list(APPEND vocora_programs ${p})
  endif()
endforeach()
# The menu entry names the program by its path: a prefix it cannot carry is refused before anything is copied.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "[\"`$\\%\n]")
    message(FATAL_ERROR "The install prefix holds a character a desktop entry cannot carry: ${CMAKE_INSTALL_PREFIX}")
  endif()
]])
# Each lands where it is in the build's program folder (the browser engine and its helper in jrclient/).
foreach(t ${vocora_programs} ${vocora_libraries})
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  set(dest ${VOCORA_INSTALL_FOLDER})
  if(out)
    file(RELATIVE_PATH rel ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${out})
    if(rel)
      set(dest ${VOCORA_INSTALL_FOLDER}/${rel})
    endif()
  endif()
  install(TARGETS ${t} RUNTIME DESTINATION ${dest} LIBRARY DESTINATION ${dest})
endforeach()
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Vocora.tpc DESTINATION ${VOCORA_INSTALL_FOLDER})

# The menu icons: the product's icon drawn at each size the icon theme asks for (copies of its SVG that
# declare that size).
file(READ ${CMAKE_SOURCE_DIR}/outside/Common/package/art/Vocora/icon.svg vocora_icon_svg)
set(vocora_icon_sources ${CMAKE_BINARY_DIR}/desktop/icon-svg)
foreach(n ${VOCORA_ICON_SIZES})
  string(REGEX REPLACE "width='[0-9]+' height='[0-9]+'" "width='${n}' height='${n}'" sized "${vocora_icon_svg}")
  file(CONFIGURE OUTPUT ${vocora_icon_sources}/${n}x${n}/vocora.svg CONTENT "${sized}" @ONLY)
endforeach()
vocora_render_svg(vocora_icon_pngs SOURCE_DIR ${vocora_icon_sources} OUTPUT_DIR ${CMAKE_BINARY_DIR}/desktop/icons)
add_custom_target(VocoraDesktopIcons ALL DEPENDS ${vocora_icon_pngs})
foreach(n ${VOCORA_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/desktop/icons/${n}x${n}/vocora.png
          DESTINATION share/icons/hicolor/${n}x${n}/apps)
endforeach()

# What depends on the final prefix is written at install time: the entry's Exec, the link and the marker.
set(vocora_outside)
foreach(n ${VOCORA_ICON_SIZES})
  list(APPEND vocora_outside share/icons/hicolor/${n}x${n}/apps/vocora.png)
endforeach()
list(APPEND vocora_outside bin/vocora share/applications/Vocora/Vocora.desktop)
string(JOIN ";" VOCORA_INSTALL_OUTSIDE ${vocora_outside})
configure_file(${CMAKE_SOURCE_DIR}/cmake/VocoraInstallFiles.cmake.in ${CMAKE_BINARY_DIR}/VocoraInstallFiles.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/VocoraInstallFiles.cmake)

if(VOCORA_TESTS)
  add_test(NAME install
           COMMAND ${VOCORA_OWN_HOME} ${VOCORA_PYTHON3} -B ${CMAKE_SOURCE_DIR}/Vocora/tests/install_test.py
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/testing/service/catalogue
                   ${CMAKE_BINARY_DIR}/testing/journey/voice)
  # The installed client runs a journey: under a sanitizer it needs the suppressions of outside libraries.
  vocora_sanitizer_env(install_env)
  list(APPEND install_env PYTHONDONTWRITEBYTECODE=1)
  set_tests_properties(install PROPERTIES LABELS journey TIMEOUT 300 ENVIRONMENT "${install_env}")
endif()
