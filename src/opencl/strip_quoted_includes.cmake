# Copies a Random123 header with its quoted #include lines removed, so that
# the headers can be joined into one OpenCL program source, where such
# lines name files the compiler cannot find. Angle-bracket includes stay:
# they lie in branches that an OpenCL compiler never takes.
#   cmake -DINPUT=header -DOUTPUT=copy -P strip_quoted_includes.cmake
file(READ "${INPUT}" _text)
string(REGEX REPLACE "(^|\n)[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"[^\n]*" "\\1" _text "${_text}")
file(WRITE "${OUTPUT}.tmp" "${_text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
