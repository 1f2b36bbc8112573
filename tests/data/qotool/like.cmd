like
a%c
@DATA@/qotool/like_lines.txt
