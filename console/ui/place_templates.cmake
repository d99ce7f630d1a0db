# Puts the default report templates (SOURCE/*.rmf) into the program folder DEST, each only
# where no template of that name is there yet: a template edited in the designer stays.
file(GLOB templates "${SOURCE}/*.rmf")
foreach(template IN LISTS templates)
  get_filename_component(name "${template}" NAME)
  if(NOT EXISTS "${DEST}/${name}")
    file(COPY "${template}" DESTINATION "${DEST}")
  endif()
endforeach()
