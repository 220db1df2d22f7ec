# Turns the page scripts into a source file: embed.cmake -DOUT=... -DIN_DIR=...
file(READ "${IN_DIR}/page_api.js" page_api)
file(READ "${IN_DIR}/updater_api.js" updater_api)
file(WRITE "${OUT}" "#include \"trellis/context.h\"\n\nnamespace trellis {\n\n"
  "std::string_view page_api_script() {\n    static constexpr std::string_view text = R\"__js__(${page_api})__js__\";\n    return text;\n}\n\n"
  "std::string_view updater_page_api_script() {\n    static constexpr std::string_view text = R\"__js__(${updater_api})__js__\";\n    return text;\n}\n\n}  // namespace trellis\n")
