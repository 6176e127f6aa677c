add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(QEN_WERROR)
  add_compile_options(-Werror)
endif()
