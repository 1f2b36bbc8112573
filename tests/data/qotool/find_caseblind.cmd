find
-i
abc
@DATA@/qotool/find.bin
