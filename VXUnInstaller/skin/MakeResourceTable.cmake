# Writes the resource table source from the skin and the rendered pictures (cmake -P, at build time).
set(body "")
set(entries "")
file(READ ${SKIN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(APPEND body "static const unsigned char skin[] = {${hex}0};\n")
string(APPEND entries "  {102, \"SKINXML\", skin, sizeof skin - 1},\n")
file(GLOB pngs ${PICTURES}/*.png)
list(SORT pngs)
foreach(f IN LISTS pngs)
  get_filename_component(id ${f} NAME_WE)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "static const unsigned char png${id}[] = {${hex}0};\n")
  string(APPEND entries "  {${id}, \"PNG\", png${id}, sizeof png${id} - 1},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from skin.xml and the rendered pictures.
struct VocoraResource {
  int id;
  const char* type;
  const unsigned char* data;
  unsigned size;
};
${body}
static const VocoraResource table[] = {
${entries}  {0, nullptr, nullptr, 0},
};
extern \"C\" __attribute__((visibility(\"default\"))) const VocoraResource* vocora_resources(unsigned* count) {
  *count = sizeof table / sizeof table[0] - 1;
  return table;
}
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
