# cmake -DINPUTS=<a|b|...> -DOUTPUT=<file> -P KarvonaJoinFiles.cmake
# Writes the inputs one after another into OUTPUT.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(joined "")
foreach(input IN LISTS inputs)
  file(READ "${input}" text)
  string(APPEND joined "${text}")
endforeach()
file(WRITE "${OUTPUT}" "${joined}")
