# Writes the text of INPUT as the C++ character array NAME (namespace quillo) into OUTPUT, so
# the program carries its resource file with it.
file(READ ${INPUT} content)
set(delimiter "quillo_resource")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter ${delimiter}")
endif()
file(WRITE ${OUTPUT}.new
  "// Generated from ${INPUT} by EmbedResource.cmake; do not edit.\n"
  "namespace quillo {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = R\"${delimiter}(${content})${delimiter}\";\n"
  "}  // namespace quillo\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
