# The libraries the core is built with: simdjson and expat, each from its
# Debian -dev package. When one is missing the configuration stops with a
# single line naming the packages to install.
find_package(simdjson QUIET)
# expat is linked in, so that the extension module loads no XML library at import.
set(EXPAT_USE_STATIC_LIBS ON)
find_package(EXPAT QUIET)

set(velmora_missing "")
if(NOT simdjson_FOUND)
  list(APPEND velmora_missing libsimdjson-dev)
endif()
if(NOT EXPAT_FOUND)
  list(APPEND velmora_missing libexpat1-dev)
endif()
if(velmora_missing)
  list(JOIN velmora_missing " " velmora_missing)
  # One line: a message that starts with a space is not wrapped.
  message(FATAL_ERROR " velmora needs the simdjson and expat development files to build from source: on Debian or Ubuntu, sudo apt-get install ${velmora_missing}")
endif()
unset(velmora_missing)
