# Applies the sanitizers chosen in PMLIB_SANITIZE to everything built after this point.
if(PMLIB_SANITIZE)
  string(REPLACE ";" "," _pmlib_san "${PMLIB_SANITIZE}")
  add_compile_options(-fsanitize=${_pmlib_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pmlib_san})
endif()
