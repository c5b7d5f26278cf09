# cmake -DFROM=<web/> -DTO=<copy> -DFILES=<a|b|...> -P copy_page.cmake
# Mirrors the page's sources into the build tree, where npm and Vite work on them: src/ and
# public/ afresh (so a removed file goes too), the files at the top only when they changed. The
# copy's node_modules/ and dist/ are left alone.
foreach(dir src public)
  file(REMOVE_RECURSE "${TO}/${dir}")
  if(IS_DIRECTORY "${FROM}/${dir}")
    file(COPY "${FROM}/${dir}" DESTINATION "${TO}")
  endif()
endforeach()
string(REPLACE "|" ";" FILES "${FILES}")
foreach(name ${FILES})
  file(COPY_FILE "${FROM}/${name}" "${TO}/${name}" ONLY_IF_DIFFERENT)
endforeach()
