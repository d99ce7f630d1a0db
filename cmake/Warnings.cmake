# Strict warnings for the project's own targets only (third-party headers come in as SYSTEM).
# The project's scripts and CI turn them into errors; a plain build (a packager's, with another
# compiler's false reports) only shows them.
option(WARNINGS_AS_ERRORS "Treat the project's compiler warnings as errors" OFF)

function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
