add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion
                    -Wold-style-cast -Wsuggest-override)
# g++ 12 also warns when a designated initializer leaves members to their defaults, which
# is the point of writing one (later compilers no longer do).
add_compile_options(-Wno-missing-field-initializers)
if(QEN_WERROR)
  add_compile_options(-Werror)
endif()
