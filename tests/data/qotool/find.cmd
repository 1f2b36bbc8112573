find
abc
@DATA@/qotool/find.bin
