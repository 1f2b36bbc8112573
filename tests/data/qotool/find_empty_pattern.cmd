find

@DATA@/qotool/find.bin
