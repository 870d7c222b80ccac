# project_warnings: linked PRIVATE to every target of the project, never to
# GoogleTest. SANITIZE rides on the same interface target so that every
# object and the final links agree.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(WARNINGS_AS_ERRORS)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

if(SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "SANITIZE is for native builds only")
  endif()
  target_compile_options(project_warnings INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=all)
  target_link_options(project_warnings INTERFACE -fsanitize=${SANITIZE})
endif()
