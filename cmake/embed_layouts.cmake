# Writes OUTPUT, a C++ source that holds each layout file of config/ (the files given in LAYOUTS, a
# list separated by "|") as text, so that mjf-layout tries them wherever it is installed.
string(REPLACE "|" ";" files "${LAYOUTS}")
set(body "")
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  file(READ ${file} text)
  string(APPEND body "    {\"${name}\", R\"mjf-layout(${text})mjf-layout\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Written by cmake/embed_layouts.cmake from config/*.yml; not to be edited.\n"
  "#include \"scrapers/layout/shipped.h\"\n\nnamespace scrapers::layout {\n\n"
  "const std::vector<ShippedLayout>& shippedLayouts() {\n"
  "    static const std::vector<ShippedLayout> layouts = {\n${body}    };\n    return layouts;\n}\n\n"
  "}  // namespace scrapers::layout\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
