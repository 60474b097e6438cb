# cmake -DSRC=<file> -DDST=<dir> -P copy_if_exists.cmake: copies SRC into DST when it exists.
if(EXISTS ${SRC})
  file(COPY ${SRC} DESTINATION ${DST})
endif()
