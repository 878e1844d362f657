# Gives one compiled unit from qmlcachegen a namespace of our choosing, so the
# unit table does not depend on the compiler's own name mangling.
file(READ ${IN} text)
string(REGEX REPLACE "namespace QmlCacheGeneratedCode {\nnamespace [A-Za-z0-9_]+ {"
       "namespace QmlCacheGeneratedCode {\nnamespace ${NAME} {" text "${text}")
if(NOT text MATCHES "namespace ${NAME} {")
  message(FATAL_ERROR "unexpected qmlcachegen output in ${IN}")
endif()
file(WRITE ${OUT} "${text}")
