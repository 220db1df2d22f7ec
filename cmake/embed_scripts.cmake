# Turns a page script into a source file that defines one function returning its text:
#   cmake -DOUT=file.cpp -DIN=script.js -DHEADER=folder/header.h -DFUNCTION=name -P embed_scripts.cmake
file(READ "${IN}" text)
file(WRITE "${OUT}" "#include \"${HEADER}\"\n\nnamespace trellis {\n\n"
  "std::string_view ${FUNCTION}() {\n    static constexpr std::string_view text = R\"__js__(${text})__js__\";\n    return text;\n}\n\n}  // namespace trellis\n")
